#include "app/store_commands.hpp"

#include <chrono>

#include "state/app_state.hpp"
#include "store/ids_and_times.hpp"
#include "base/json_writer.hpp"
#include "store/rows.hpp"
#include "store/store_routines.hpp"

namespace talvo {

namespace {

// Every store command holds the lock only while its statements run; answers are written after.
template <class Work>
auto with_connection(CommandContext& context, Work work) {
  auto lock = context.state->db.lock();
  return work(lock.connection());
}

Outcome answer_null(const Result<void>& done) {
  if (!done) return reject(done.error());
  return Reply::null();
}

// Rows of a query, bound by `bind`, each written to the answer as it is read; one bad row fails
// the whole list.
template <class Record, class Bind>
Outcome list_rows(CommandContext& context, const std::string& sql, Bind bind,
                  Result<Record> (*from_row)(const Statement&), void (*write)(std::string&, const Record&)) {
  std::string out = "[";
  auto listed = with_connection(context, [&](sqlite3* db) -> Result<void> {
    auto query = Statement::prepare(db, sql);
    if (!query) return std::unexpected(query.error());
    if (auto bound = bind(*query); !bound) return bound;
    for (;;) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      auto record = from_row(*query);
      if (!record) return std::unexpected(record.error());
      if (out.size() > 1) out += ',';
      write(out, *record);
    }
  });
  if (!listed) return reject(listed.error());
  out += ']';
  return Reply::json_text(std::move(out));
}

// A listing by project id, in created_at order and, for equal times, in the order the rows
// were written.
template <class Record>
Outcome list_by_project(CommandContext& context, std::string_view select_columns,
                        Result<Record> (*from_row)(const Statement&), void (*write)(std::string&, const Record&)) {
  const std::string sql = std::string(select_columns) + " WHERE project_id = ?1 ORDER BY created_at ASC, rowid ASC";
  auto bind = [&](Statement& query) { return query.bind_text(1, context.args.text("projectId")); };
  return list_rows(context, sql, bind, from_row, write);
}

// One record by id, or null.
template <class Record>
Outcome get_by_id(CommandContext& context, std::string_view select_columns,
                  Result<Record> (*from_row)(const Statement&), void (*write)(std::string&, const Record&)) {
  const std::string sql = std::string(select_columns) + " WHERE id = ?1";
  auto record = with_connection(context, [&](sqlite3* db) -> Result<std::optional<Record>> {
    auto query = Statement::prepare(db, sql);
    if (!query) return std::unexpected(query.error());
    if (auto bound = query->bind_text(1, context.args.text("id")); !bound) return std::unexpected(bound.error());
    return first_row(*query, from_row);
  });
  if (!record) return reject(record.error());
  if (!*record) return Reply::null();
  std::string out;
  write(out, **record);
  return Reply::json_text(std::move(out));
}

Result<void> bind_message(Statement& s, const Message& m) {
  for (auto bound :
       {s.bind_text(1, m.id), s.bind_text(2, m.project_id), s.bind_text(3, m.role), s.bind_text(4, m.content),
        s.bind_optional_text(5, m.plan_json), s.bind_text(6, m.created_at), s.bind_optional_text(7, m.meta_json)}) {
    if (!bound) return bound;
  }
  return {};
}

Outcome write_message_row(CommandContext& context, std::string_view sql) {
  const auto& message = context.args.record<Message>("message");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    auto statement = Statement::prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bind_message(*statement, message); !bound) return bound;
    return statement->run();
  }));
}

}  // namespace

Outcome cmd_create_project(CommandContext& context) {
  const std::string& name = context.args.text("name");
  auto project = with_connection(context, [&](sqlite3* db) -> Result<Project> {
    auto id = new_uuid_v4();
    if (!id) return std::unexpected(id.error());
    Project made{std::move(*id), name, rfc3339_utc(std::chrono::system_clock::now()), std::nullopt};
    auto done = execute(db, "INSERT INTO projects (id, name, created_at, head_node_id) VALUES (?1, ?2, ?3, NULL)",
                        {made.id, made.name, made.created_at});
    if (!done) return std::unexpected(done.error());
    return made;
  });
  if (!project) return reject(project.error());
  std::string out;
  write_project(out, *project);
  return Reply::json_text(std::move(out));
}

Outcome cmd_list_projects(CommandContext& context) {
  auto projects = with_connection(context, [&](sqlite3* db) -> Result<std::vector<Project>> {
    auto query =
        Statement::prepare(db, "SELECT id, name, created_at, head_node_id FROM projects ORDER BY created_at DESC");
    if (!query) return std::unexpected(query.error());
    return collect_rows(*query, project_from_row);
  });
  if (!projects) return reject(projects.error());
  return Reply::json_text(write_list(*projects, write_project));
}

Outcome cmd_get_project(CommandContext& context) {
  auto project = with_connection(context, [&](sqlite3* db) { return find_project(db, context.args.text("id")); });
  if (!project) return reject(project.error());
  if (!*project) return Reply::null();
  std::string out;
  write_project(out, **project);
  return Reply::json_text(std::move(out));
}

Outcome cmd_rename_project(CommandContext& context) {
  return answer_null(with_connection(context, [&](sqlite3* db) {
    return execute(db, "UPDATE projects SET name = ?2 WHERE id = ?1",
                   {context.args.text("id"), context.args.text("name")});
  }));
}

Outcome cmd_set_head(CommandContext& context) {
  return answer_null(with_connection(context, [&](sqlite3* db) {
    return set_head_row(db, context.args.text("projectId"), context.args.optional_text("nodeId"));
  }));
}

Outcome cmd_list_nodes(CommandContext& context) {
  return list_by_project(context, kNodeSelectColumns, node_from_row, append_node);
}

// The agent reads only what a turn needs instead of every node of a project: the nodes of a
// plan's steps, the newest finished outputs, and the runs a reload left open.

Outcome cmd_list_step_nodes(CommandContext& context) {
  // A params_json that is not JSON, or whose step_id is not a text, names no step.
  const std::string sql = std::string(kNodeSelectColumns) +
                          " WHERE project_id = ?1 AND CASE WHEN json_valid(params_json) THEN CASE WHEN "
                          "json_type(params_json, '$.step_id') = 'text' THEN json_extract(params_json, '$.step_id') "
                          "END END IN (SELECT value FROM json_each(?2)) ORDER BY created_at ASC, rowid ASC";
  const std::string step_ids = json_text_list(context.args.text_list("stepIds"));
  auto bind = [&](Statement& query) -> Result<void> {
    if (auto bound = query.bind_text(1, context.args.text("projectId")); !bound) return bound;
    return query.bind_text(2, step_ids);
  };
  return list_rows(context, sql, bind, node_from_row, append_node);
}

Outcome cmd_list_output_nodes(CommandContext& context) {
  const std::string sql =
      std::string(kNodeSelectColumns) +
      " WHERE project_id = ?1 AND status = 'done' AND output_path IS NOT NULL AND output_path <> '' "
      "ORDER BY created_at DESC, rowid DESC LIMIT ?2 OFFSET ?3";
  auto bind = [&](Statement& query) -> Result<void> {
    for (auto bound :
         {query.bind_text(1, context.args.text("projectId")), query.bind_integer(2, context.args.integer("count")),
          query.bind_integer(3, context.args.integer("skip"))}) {
      if (!bound) return bound;
    }
    return {};
  };
  return list_rows(context, sql, bind, node_from_row, append_node);
}

Outcome cmd_list_running_nodes(CommandContext& context) {
  // Projects newest first, as the project list gives them; each project's nodes in store order.
  const std::string sql = std::string(kNodeSelectColumns) +
                          " WHERE status = 'running' AND project_id IN (SELECT id FROM projects) ORDER BY "
                          "(SELECT created_at FROM projects WHERE projects.id = nodes.project_id) DESC, project_id, "
                          "created_at ASC, rowid ASC";
  return list_rows(
      context, sql, [](Statement&) -> Result<void> { return {}; }, node_from_row, append_node);
}

Outcome cmd_get_node(CommandContext& context) {
  return get_by_id(context, kNodeSelectColumns, node_from_row, append_node);
}

Outcome cmd_insert_node(CommandContext& context) {
  const auto& node = context.args.record<Node>("node");
  return answer_null(with_connection(context, [&](sqlite3* db) { return insert_node_row(db, node); }));
}

Outcome cmd_update_node(CommandContext& context) {
  const auto& node = context.args.record<Node>("node");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    auto statement = Statement::prepare(
        db,
        "UPDATE nodes SET output_path = ?2, output_url = ?3, output_hash = ?4, output_kind = ?5, cost_usd = ?6, "
        "duration_ms = ?7, status = ?8, error = ?9, model_version = ?10, params_json = ?11 WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    Statement& s = *statement;
    for (auto bound :
         {s.bind_text(1, node.id), s.bind_optional_text(2, node.output_path), s.bind_optional_text(3, node.output_url),
          s.bind_optional_text(4, node.output_hash), s.bind_optional_text(5, node.output_kind),
          s.bind_real(6, node.cost_usd), s.bind_integer(7, node.duration_ms), s.bind_text(8, node.status),
          s.bind_optional_text(9, node.error), s.bind_optional_text(10, node.model_version),
          s.bind_text(11, node.params_json)}) {
      if (!bound) return bound;
    }
    return s.run();
  }));
}

Outcome cmd_list_messages(CommandContext& context) {
  return list_by_project(context, kMessageSelectColumns, message_from_row, write_message);
}

Outcome cmd_get_message(CommandContext& context) {
  return get_by_id(context, kMessageSelectColumns, message_from_row, write_message);
}

Outcome cmd_insert_message(CommandContext& context) {
  return write_message_row(context,
                           "INSERT INTO messages (id, project_id, role, content, plan_json, created_at, meta_json) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

Outcome cmd_update_message(CommandContext& context) {
  return write_message_row(context,
                           "UPDATE messages SET project_id = ?2, role = ?3, content = ?4, plan_json = ?5, "
                           "created_at = ?6, meta_json = ?7 WHERE id = ?1");
}

Outcome cmd_update_message_meta(CommandContext& context) {
  return answer_null(with_connection(context, [&](sqlite3* db) {
    return execute(db, "UPDATE messages SET meta_json = ?2 WHERE id = ?1",
                   {context.args.text("id"), context.args.text("metaJson")});
  }));
}

Outcome cmd_get_setting(CommandContext& context) {
  const std::string& key = context.args.text("key");
  auto value = with_connection(context, [&](sqlite3* db) -> Result<std::optional<std::string>> {
    if (auto allowed = check_reserved_key(key); !allowed) return std::unexpected(allowed.error());
    return read_setting(db, key);
  });
  if (!value) return reject(value.error());
  return Reply::json_text(optional_text_json(*value));
}

Outcome cmd_set_setting(CommandContext& context) {
  const std::string& key = context.args.text("key");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    if (auto allowed = check_reserved_key(key); !allowed) return allowed;
    return write_setting(db, key, context.args.text("value"));
  }));
}

Outcome cmd_delete_setting(CommandContext& context) {
  const std::string& key = context.args.text("key");
  return answer_null(with_connection(context, [&](sqlite3* db) -> Result<void> {
    if (auto allowed = check_reserved_key(key); !allowed) return allowed;
    return remove_setting(db, key);
  }));
}

}  // namespace talvo
