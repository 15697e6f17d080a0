#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "store/records.hpp"
#include "store/statement.hpp"

// Row readers and record writers shared by the store commands.
namespace talvo {

inline constexpr std::string_view kProjectSelectColumns = "SELECT id, name, created_at, head_node_id FROM projects";
inline constexpr std::string_view kNodeSelectColumns =
    "SELECT id, project_id, parent_id, kind, title, provider, model_id, model_version, params_json, "
    "input_node_ids, output_path, output_url, output_hash, output_kind, cost_usd, duration_ms, status, error, "
    "created_at FROM nodes";
inline constexpr std::string_view kMessageSelectColumns =
    "SELECT id, project_id, role, content, plan_json, created_at, meta_json FROM messages";

// A node's step: the step_id of its params when that is a text, else NULL. Written exactly as the
// index nodes_step makes it, so that queries naming it read the index instead of every node's JSON.
inline constexpr std::string_view kNodeStepId =
    "CASE WHEN json_valid(params_json) THEN CASE WHEN json_type(params_json, '$.step_id') = 'text' THEN "
    "json_extract(params_json, '$.step_id') END END";
// A node's timeline entry: the runs of one step are one entry ('s' and the step), any other node
// is an entry of its own ('n' and its id). Written exactly as the index nodes_entry makes it.
inline constexpr std::string_view kTimelineEntry =
    "CASE WHEN kind = 'generation' AND json_valid(params_json) AND json_type(params_json, '$.step_id') = 'text' AND "
    "json_extract(params_json, '$.step_id') <> '' THEN 's' || json_extract(params_json, '$.step_id') ELSE 'n' || id "
    "END";

// Moves a column's value into a field, or keeps the failure; for chains that stop at the first.
template <class T>
bool take_column(Result<T> column, T& field, std::optional<AppError>& failed) {
  if (!column) {
    failed = column.error();
    return false;
  }
  field = std::move(*column);
  return true;
}

// The current row of a query over the record's columns, read by position.
Result<Project> project_from_row(const Statement& row);
Result<Node> node_from_row(const Statement& row);
Result<Message> message_from_row(const Statement& row);

// Steps the query to its end and collects every row; one bad row fails the whole list.
template <class Record>
Result<std::vector<Record>> collect_rows(Statement& query, Result<Record> (*from_row)(const Statement&)) {
  std::vector<Record> records;
  for (;;) {
    auto row = TRY(query.step());
    if (!row) return records;
    auto record = TRY(from_row(query));
    records.push_back(std::move(record));
  }
}

// The first row only, or none.
template <class Record>
Result<std::optional<Record>> first_row(Statement& query, Result<Record> (*from_row)(const Statement&)) {
  auto row = TRY(query.step());
  if (!row) return std::optional<Record>();
  auto record = TRY(from_row(query));
  return std::optional<Record>(std::move(record));
}

// The stored list of input node ids; anything but a JSON array of strings fails.
Result<std::vector<std::string>> parse_node_ids(std::string_view text);

void append_node(std::string& out, const Node& node);
void write_project(std::string& out, const Project& project);
void write_message(std::string& out, const Message& message);

}  // namespace talvo
