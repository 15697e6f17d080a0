#include "platform/opener.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

void add_opener_operations(OperationTable& t) {
  t.add("plugin:opener|open_url", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto url = call.text("url");
    if (!url) return std::unexpected(url.error());
    auto with = call.optional_text("with");
    if (!with) return std::unexpected(with.error());
    // A named program would run whatever the page names.
    if (*with) return std::unexpected(Rejection{"Opening an address with a named application is not allowed."});
    const UrlScope* scope = PermissionAuthority::shared().service_scope(kOpenerService);
    if (!scope || !scope->admits(*url)) {
      return std::unexpected(Rejection{"Only mailto, tel, http and https addresses can be opened."});
    }
    if (auto opened = open_with_default_handler(*url); !opened) return reject(opened.error());
    return Reply::null();
  });
  t.add("plugin:opener|reveal_item_in_dir", Runs::OwnThread, [](const ShellCall& call) -> Outcome {
    auto path = call.text("path");
    if (!path) return std::unexpected(path.error());
    if (auto shown = reveal_in_file_manager(*path); !shown) return reject(shown.error());
    return Reply::null();
  });
}

}  // namespace talvo
