#include "app/service_config.hpp"
#include "app/setup.hpp"
#include "artifacts/artifact_access.hpp"
#include "platform/opener.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

// Only what a dialog of this run handed out or what Talvo stores may be shown, and it is
// shown as it resolves now. Everything else gets one refusal, whether or not it exists.
Result<std::string> revealable(const std::string& requested) {
  for (const PickedFor use : {PickedFor::Reading, PickedFor::Writing}) {
    if (picked_by_user(requested, use)) return *picked_identity(requested, use);
  }
  for (const PickedFor use : {PickedFor::Reading, PickedFor::Writing}) {
    if (handed_out_by_dialog(requested, use)) return requested;  // gone since: the opener says so
  }
  if (auto data_dir = resolve_data_dir(std::string(kAppIdentifier))) {
    if (auto stored = check_inside_app_folder(*data_dir, requested)) return stored->string();
  }
  return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles)));
}

}  // namespace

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
    auto shown_path = revealable(*path);
    if (!shown_path) return reject(shown_path.error());
    if (auto shown = reveal_in_file_manager(*shown_path); !shown) return reject(shown.error());
    return Reply::null();
  });
}

}  // namespace talvo
