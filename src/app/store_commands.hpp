#pragma once
#include "base/command.hpp"

namespace talvo {

Outcome cmd_create_project(CommandContext&);
Outcome cmd_list_projects(CommandContext&);
Outcome cmd_get_project(CommandContext&);
Outcome cmd_rename_project(CommandContext&);
Outcome cmd_set_head(CommandContext&);
Outcome cmd_list_nodes(CommandContext&);
Outcome cmd_list_step_nodes(CommandContext&);
Outcome cmd_list_output_nodes(CommandContext&);
Outcome cmd_list_timeline_page(CommandContext&);
Outcome cmd_list_nodes_by_id(CommandContext&);
Outcome cmd_project_outline(CommandContext&);
Outcome cmd_list_running_nodes(CommandContext&);
Outcome cmd_get_node(CommandContext&);
Outcome cmd_insert_node(CommandContext&);
Outcome cmd_update_node(CommandContext&);
Outcome cmd_list_messages(CommandContext&);
Outcome cmd_get_message(CommandContext&);
Outcome cmd_insert_message(CommandContext&);
Outcome cmd_update_message(CommandContext&);
Outcome cmd_update_message_meta(CommandContext&);
Outcome cmd_get_setting(CommandContext&);
Outcome cmd_set_setting(CommandContext&);
Outcome cmd_delete_setting(CommandContext&);

}  // namespace talvo
