#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvo {

struct Project {
  std::string id;
  std::string name;
  std::string created_at;
  std::optional<std::string> head_node_id;
};

// One generation step or imported file of a project.
struct Node {
  std::string id;
  std::string project_id;
  std::optional<std::string> parent_id;
  std::string kind;  // "input" or "generation"
  std::string title;
  std::optional<std::string> provider;
  std::optional<std::string> model_id;
  std::optional<std::string> model_version;
  std::string params_json = "{}";
  std::vector<std::string> input_node_ids;
  std::optional<std::string> output_path;
  std::optional<std::string> output_url;
  std::optional<std::string> output_hash;
  std::optional<std::string> output_kind;
  std::optional<double> cost_usd;
  std::optional<std::int64_t> duration_ms;
  std::string status;  // "running", "done" or "failed"
  std::optional<std::string> error;
  std::string created_at;
};

struct Message {
  std::string id;
  std::string project_id;
  std::string role;  // "user" or "assistant"
  std::string content;
  std::optional<std::string> plan_json;
  std::string created_at;
  std::optional<std::string> meta_json;
};

}  // namespace talvo
