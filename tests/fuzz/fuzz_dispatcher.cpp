// Command calls as the browser transport delivers them: "name\0body". The body is read as the
// transport reads it and the call goes through the dispatcher's decoding. The store commands
// run for real against a database in a scratch folder; every other command's members are
// decoded and its handler replaced by one that answers null, so nothing leaves the process.
// Every answer is JSON text or a non-empty refusal.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "state/app_state.hpp"
#include "app/command_table.hpp"
#include "base/dispatcher.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace talvo;

const std::set<std::string_view> kRunForReal = {
    "create_project",   "list_projects",   "get_project",       "rename_project",      "set_head",
    "list_nodes",       "get_node",        "insert_node",       "update_node",         "list_messages",
    "get_message",      "insert_message",  "update_message",    "update_message_meta", "get_setting",
    "set_setting",      "delete_setting",  "cache_get",         "cache_put",           "cache_clear",
    "cache_age",        "list_step_nodes", "list_output_nodes", "list_running_nodes",  "list_timeline_page",
    "list_nodes_by_id", "project_outline"};

Outcome answer_null(CommandContext&) { return Reply::null(); }

struct Fixture {
  std::filesystem::path folder = fuzz::scratch_folder("dispatcher");
  StateManager states;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::uint64_t runs = 0;

  Fixture() {
    state->data_dir = folder;
    reopen();
    states.manage(state);
  }
  // A fresh database now and then, so the tables stay small and runs stay fast.
  void reopen() {
    state->db = Database();
    std::filesystem::remove(folder / "talvo.sqlite");
    std::filesystem::remove(folder / "talvo.sqlite-wal");
    std::filesystem::remove(folder / "talvo.sqlite-shm");
    auto db = open_database(folder);
    FUZZ_CHECK(db.has_value());
    state->db = std::move(*db);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (++fixture.runs % 4096 == 0) fixture.reopen();

  const auto [name, body] = fuzz::split_at_nul(std::string_view(reinterpret_cast<const char*>(data), size));
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return 0;

  CommandCall call;
  call.name = std::string(name);
  if (!body.empty()) {
    auto parsed = parse_json(body);
    if (!parsed) return 0;
    call.payload = std::move(*parsed);
    call.payload_text = std::string(body);
  }

  CommandSpec decoded_only = *spec;
  if (!kRunForReal.contains(spec->name)) decoded_only.handler = answer_null;
  const CommandAnswer answer = run_command(decoded_only, call, fixture.states);
  switch (answer.kind) {
    case CommandAnswer::Kind::Json:
      FUZZ_CHECK(parse_json(answer.body).has_value());
      break;
    case CommandAnswer::Kind::Rejected:
      FUZZ_CHECK(!answer.body.empty());
      break;
    case CommandAnswer::Kind::Bytes:
      break;
  }
  return 0;
}
