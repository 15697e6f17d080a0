#include "keys/upload_proxy.hpp"

#include "app/command_table.hpp"

namespace talvo {

Outcome cmd_provider_upload(CommandContext& context) { return not_yet_available(context); }

}  // namespace talvo
