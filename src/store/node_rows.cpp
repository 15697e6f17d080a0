#include "base/json_text.hpp"
#include "base/json_writer.hpp"
#include "store/rows.hpp"
#include "store/store_routines.hpp"

namespace talvo {

Result<std::vector<std::string>> parse_node_ids(std::string_view text) {
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    return std::unexpected(AppError(JsonFailure{"invalid type, expected a sequence of strings"}));
  }
  std::vector<std::string> ids;
  ids.reserve(parsed.size());
  for (auto& element : parsed) {
    if (!element.is_string()) {
      return std::unexpected(
          AppError(JsonFailure{"invalid type: " + describe_unexpected(element) + ", expected a string"}));
    }
    ids.push_back(std::move(element.get_ref<std::string&>()));
  }
  return ids;
}

Result<Node> node_from_row(const Statement& row) {
  Node node;
  std::optional<AppError> failed;
  std::string ids_text;
  // The id list is read first, so its failure wins over any later column's.
  const bool ok = take_column(row.text(9), ids_text, failed) && take_column(row.text(0), node.id, failed) &&
                  take_column(row.text(1), node.project_id, failed) &&
                  take_column(row.optional_text(2), node.parent_id, failed) &&
                  take_column(row.text(3), node.kind, failed) && take_column(row.text(4), node.title, failed) &&
                  take_column(row.optional_text(5), node.provider, failed) &&
                  take_column(row.optional_text(6), node.model_id, failed) &&
                  take_column(row.optional_text(7), node.model_version, failed) &&
                  take_column(row.text(8), node.params_json, failed);
  if (!ok) return std::unexpected(std::move(*failed));
  // A stored list that does not read is an empty list, not a failure.
  if (auto ids = parse_node_ids(ids_text)) node.input_node_ids = std::move(*ids);
  const bool rest = take_column(row.optional_text(10), node.output_path, failed) &&
                    take_column(row.optional_text(11), node.output_url, failed) &&
                    take_column(row.optional_text(12), node.output_hash, failed) &&
                    take_column(row.optional_text(13), node.output_kind, failed) &&
                    take_column(row.optional_real(14), node.cost_usd, failed) &&
                    take_column(row.optional_integer(15), node.duration_ms, failed) &&
                    take_column(row.text(16), node.status, failed) &&
                    take_column(row.optional_text(17), node.error, failed) &&
                    take_column(row.text(18), node.created_at, failed);
  if (!rest) return std::unexpected(std::move(*failed));
  return node;
}

void append_node(std::string& out, const Node& node) {
  JsonObjectWriter w(out);
  w.text("id", node.id);
  w.text("project_id", node.project_id);
  w.optional_text("parent_id", node.parent_id);
  w.text("kind", node.kind);
  w.text("title", node.title);
  w.optional_text("provider", node.provider);
  w.optional_text("model_id", node.model_id);
  w.optional_text("model_version", node.model_version);
  w.text("params_json", node.params_json);
  w.text_list("input_node_ids", node.input_node_ids);
  w.optional_text("output_path", node.output_path);
  w.optional_text("output_url", node.output_url);
  w.optional_text("output_hash", node.output_hash);
  w.optional_text("output_kind", node.output_kind);
  w.optional_real("cost_usd", node.cost_usd);
  w.optional_integer("duration_ms", node.duration_ms);
  w.text("status", node.status);
  w.optional_text("error", node.error);
  w.text("created_at", node.created_at);
  w.finish();
}

std::string write_node(const Node& node) {
  std::string out;
  append_node(out, node);
  return out;
}

Result<void> insert_node_row(sqlite3* db, const Node& node) {
  auto statement = TRY(Statement::prepare(
      db,
      "INSERT INTO nodes (id, project_id, parent_id, kind, title, provider, model_id, model_version, params_json, "
      "input_node_ids, output_path, output_url, output_hash, output_kind, cost_usd, duration_ms, status, error, "
      "created_at)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)"));
  const std::string ids = json_text_list(node.input_node_ids);
  Statement& s = statement;
  for (auto bound : {s.bind_text(1, node.id), s.bind_text(2, node.project_id), s.bind_optional_text(3, node.parent_id),
                     s.bind_text(4, node.kind), s.bind_text(5, node.title), s.bind_optional_text(6, node.provider),
                     s.bind_optional_text(7, node.model_id), s.bind_optional_text(8, node.model_version),
                     s.bind_text(9, node.params_json), s.bind_text(10, ids), s.bind_optional_text(11, node.output_path),
                     s.bind_optional_text(12, node.output_url), s.bind_optional_text(13, node.output_hash),
                     s.bind_optional_text(14, node.output_kind), s.bind_real(15, node.cost_usd),
                     s.bind_integer(16, node.duration_ms), s.bind_text(17, node.status),
                     s.bind_optional_text(18, node.error), s.bind_text(19, node.created_at)}) {
    if (!bound) return bound;
  }
  return s.run();
}

}  // namespace talvo
