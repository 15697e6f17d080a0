#include "base/json_writer.hpp"
#include "store/rows.hpp"
#include "store/store_routines.hpp"

namespace talvo {

Result<Project> project_from_row(const Statement& row) {
  Project project;
  std::optional<AppError> failed;
  const bool ok = take_column(row.text(0), project.id, failed) && take_column(row.text(1), project.name, failed) &&
                  take_column(row.text(2), project.created_at, failed) &&
                  take_column(row.optional_text(3), project.head_node_id, failed);
  if (!ok) return std::unexpected(std::move(*failed));
  return project;
}

Result<Message> message_from_row(const Statement& row) {
  Message message;
  std::optional<AppError> failed;
  const bool ok = take_column(row.text(0), message.id, failed) &&
                  take_column(row.text(1), message.project_id, failed) &&
                  take_column(row.text(2), message.role, failed) && take_column(row.text(3), message.content, failed) &&
                  take_column(row.optional_text(4), message.plan_json, failed) &&
                  take_column(row.text(5), message.created_at, failed) &&
                  take_column(row.optional_text(6), message.meta_json, failed);
  if (!ok) return std::unexpected(std::move(*failed));
  return message;
}

void write_project(std::string& out, const Project& project) {
  JsonObjectWriter w(out);
  w.text("id", project.id);
  w.text("name", project.name);
  w.text("created_at", project.created_at);
  w.optional_text("head_node_id", project.head_node_id);
  w.finish();
}

void write_message(std::string& out, const Message& message) {
  JsonObjectWriter w(out);
  w.text("id", message.id);
  w.text("project_id", message.project_id);
  w.text("role", message.role);
  w.text("content", message.content);
  w.optional_text("plan_json", message.plan_json);
  w.text("created_at", message.created_at);
  w.optional_text("meta_json", message.meta_json);
  w.finish();
}

Result<std::optional<Project>> find_project(sqlite3* db, std::string_view id) {
  auto query = TRY(Statement::prepare(db, "SELECT id, name, created_at, head_node_id FROM projects WHERE id = ?1"));
  TRY(query.bind_text(1, id));
  return first_row(query, project_from_row);
}

}  // namespace talvo
