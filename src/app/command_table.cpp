#include "app/command_table.hpp"

#include "account/account_commands.hpp"
#include "agent/agent_commands.hpp"
#include "app/info_commands.hpp"
#include "app/product_analytics.hpp"
#include "artifacts/artifact_commands.hpp"
#include "keys/key_commands.hpp"
#include "keys/upload_proxy.hpp"
#include "ota/ota_commands.hpp"
#include "app/cache_commands.hpp"
#include "store/record_members.hpp"
#include "app/store_commands.hpp"
#include "shell/media_server.hpp"
#include "base/dispatcher.hpp"

namespace talvo {

namespace {

using enum CommandMode;
using K = MemberKind;

constexpr bool kState = true;
constexpr bool kNoState = false;
constexpr bool kRaw = true;
constexpr bool kMembers = false;

MemberSpec text(std::string_view key) { return {key, K::Text}; }
MemberSpec optional_text(std::string_view key) { return {key, K::OptionalText}; }

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = {
      {"platform", Sync, kNoState, {}, kMembers, cmd_platform},
      {"distribution", Sync, kNoState, {}, kMembers, cmd_distribution},
      {"media_base", Sync, kNoState, {}, kMembers, cmd_media_base},
      {"service_base", Sync, kState, {}, kMembers, cmd_service_base},
      {"product_analytics", Sync, kNoState, {}, kMembers, cmd_product_analytics},
      {"ota_info", Sync, kNoState, {}, kMembers, cmd_ota_info},
      {"startup_update_state", Sync, kNoState, {}, kMembers, cmd_startup_update_state},
      {"ota_check", Async, kState, {}, kMembers, cmd_ota_check},
      {"ota_apply", Sync, kNoState, {}, kMembers, cmd_ota_apply},
      {"ota_confirm", Sync, kNoState, {}, kMembers, cmd_ota_confirm},
      {"create_project", Sync, kState, {text("name")}, kMembers, cmd_create_project},
      {"list_projects", Sync, kState, {}, kMembers, cmd_list_projects},
      {"get_project", Sync, kState, {text("id")}, kMembers, cmd_get_project},
      {"rename_project", Sync, kState, {text("id"), text("name")}, kMembers, cmd_rename_project},
      {"set_head", Sync, kState, {text("projectId"), optional_text("nodeId")}, kMembers, cmd_set_head},
      {"list_nodes", Sync, kState, {text("projectId")}, kMembers, cmd_list_nodes},
      {"list_step_nodes", Sync, kState, {text("projectId"), {"stepIds", K::TextList}}, kMembers, cmd_list_step_nodes},
      {"list_output_nodes",
       Sync,
       kState,
       {text("projectId"), {"skip", K::Count}, {"count", K::Count}},
       kMembers,
       cmd_list_output_nodes},
      {"list_running_nodes", Sync, kState, {}, kMembers, cmd_list_running_nodes},
      {"list_timeline_page",
       Sync,
       kState,
       {text("projectId"), {"skip", K::Count}, {"count", K::Count}},
       kMembers,
       cmd_list_timeline_page},
      {"list_nodes_by_id", Sync, kState, {text("projectId"), {"ids", K::TextList}}, kMembers, cmd_list_nodes_by_id},
      {"project_outline", Sync, kState, {text("projectId")}, kMembers, cmd_project_outline},
      {"get_node", Sync, kState, {text("id")}, kMembers, cmd_get_node},
      {"insert_node", Sync, kState, {{"node", K::Record, read_node_member}}, kMembers, cmd_insert_node},
      {"update_node", Sync, kState, {{"node", K::Record, read_node_member}}, kMembers, cmd_update_node},
      {"list_messages",
       Sync,
       kState,
       {text("projectId"),
        optional_text("beforeId"),
        {"count", K::OptionalJson},
        {"reach", K::OptionalTextList},
        {"oldest", K::OptionalJson},
        optional_text("afterId")},
       kMembers,
       cmd_list_messages},
      {"get_message", Sync, kState, {text("id")}, kMembers, cmd_get_message},
      {"insert_message", Sync, kState, {{"message", K::Record, read_message_member}}, kMembers, cmd_insert_message},
      {"update_message", Sync, kState, {{"message", K::Record, read_message_member}}, kMembers, cmd_update_message},
      {"update_message_meta", Sync, kState, {text("id"), text("metaJson")}, kMembers, cmd_update_message_meta},
      {"get_setting", Sync, kState, {text("key")}, kMembers, cmd_get_setting},
      {"set_setting", Sync, kState, {text("key"), text("value")}, kMembers, cmd_set_setting},
      {"delete_setting", Sync, kState, {text("key")}, kMembers, cmd_delete_setting},
      {"cache_get", Sync, kState, {text("key"), {"ttlSecs", K::Count}}, kMembers, cmd_cache_get},
      {"cache_put", Sync, kState, {text("key"), text("value")}, kMembers, cmd_cache_put},
      {"cache_age", Sync, kState, {text("key")}, kMembers, cmd_cache_age},
      {"cache_clear", Sync, kState, {}, kMembers, cmd_cache_clear},
      {"account_state", Async, kState, {}, kMembers, cmd_account_state},
      {"auth_send_code", Async, kState, {text("email")}, kMembers, cmd_auth_send_code},
      {"auth_verify_code", Async, kState, {text("email"), text("code")}, kMembers, cmd_auth_verify_code},
      {"auth_review", Async, kState, {text("email"), text("code")}, kMembers, cmd_auth_review},
      {"auth_oauth", Async, kState, {text("provider")}, kMembers, cmd_auth_oauth},
      {"auth_sign_out", Async, kState, {}, kMembers, cmd_auth_sign_out},
      {"onboarding_complete", Async, kState, {{"interests", K::TextList}}, kMembers, cmd_onboarding_complete},
      {"list_provider_keys", Async, kState, {}, kMembers, cmd_list_provider_keys},
      {"get_provider_key", Async, kState, {text("provider")}, kMembers, cmd_get_provider_key},
      {"set_provider_key", Async, kState, {text("provider"), text("key")}, kMembers, cmd_set_provider_key},
      {"delete_provider_key", Async, kState, {text("provider")}, kMembers, cmd_delete_provider_key},
      {"provider_upload", Async, kNoState, {}, kRaw, cmd_provider_upload},
      {"store_artifact", Async, kState, {}, kRaw, cmd_store_artifact},
      {"read_artifact", Async, kState, {text("path")}, kMembers, cmd_read_artifact},
      {"export_artifact", Async, kState, {text("path"), text("dest")}, kMembers, cmd_export_artifact},
      {"add_input_node", Async, kState, {text("projectId"), text("path")}, kMembers, cmd_add_input_node},
      {"brain_status", Async, kState, {}, kMembers, cmd_brain_status},
      {"brain_complete",
       Async,
       kState,
       {text("system"), text("prompt"), {"images", K::OptionalTextList}},
       kMembers,
       cmd_brain_complete},
      {"credits_call",
       Async,
       kState,
       {text("op"), optional_text("query"), {"body", K::OptionalJson}},
       kMembers,
       cmd_credits_call},
  };
  return rows;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) { return find_command(table(), name); }

Outcome not_yet_available(CommandContext& context) {
  return reject(AppError::msg("The command " + std::string(context.call.name) +
                              " is not available in this version of Talvo yet."));
}

}  // namespace talvo
