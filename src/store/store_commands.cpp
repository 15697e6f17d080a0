#include "store/store_commands.hpp"

#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_create_project(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_list_projects(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_get_project(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_rename_project(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_set_head(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_list_nodes(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_get_node(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_insert_node(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_update_node(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_list_messages(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_get_message(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_insert_message(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_update_message(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_update_message_meta(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_get_setting(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_set_setting(CommandContext& context) { return not_yet_available(context); }
Outcome cmd_delete_setting(CommandContext& context) { return not_yet_available(context); }

}  // namespace talvo
