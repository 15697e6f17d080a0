#include "shell/services/http_bridge.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

HttpBridge& bridge() {
  static HttpBridge shared;
  return shared;
}

// The command scope named by the admitting grant.
const UrlScope* scope_of(const ShellCall& call) {
  for (const auto& grant : call.grants) {
    if (grant.scope_id) return PermissionAuthority::shared().command_scope(*grant.scope_id);
  }
  return nullptr;
}

OrderedJson head_json(const BridgeResponseHead& head, std::uint64_t rid) {
  OrderedJson j;
  j["status"] = head.status;
  j["statusText"] = head.status_text;
  j["url"] = head.url;
  OrderedJson headers = OrderedJson::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  j["headers"] = std::move(headers);
  j["rid"] = rid;
  return j;
}

template <class Fn>
ShellOperation with_rid(Fn fn) {
  return [fn](const ShellCall& call) -> Outcome {
    auto rid = TRY(call.handle("rid"));
    return fn(rid);
  };
}

}  // namespace

void add_http_operations(OperationTable& t) {
  t.add("plugin:http|fetch", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    const UrlScope* scope = scope_of(call);
    if (!scope) return std::unexpected(Rejection{"The HTTP bridge has no scope for this call."});
    const auto config = call.args.find("clientConfig");
    if (config == call.args.end()) {
      return call.invalid("clientConfig", "command plugin:http|fetch missing required key clientConfig");
    }
    auto rid = bridge().create(*config, *scope);
    if (!rid) return reject(rid.error());
    return Reply::json(Json(*rid));
  });
  t.add("plugin:http|fetch_cancel", Runs::InPlace, with_rid([](std::uint64_t rid) -> Outcome {
          if (auto done = bridge().cancel(rid); !done) return reject(done.error());
          return Reply::null();
        }));
  t.add("plugin:http|fetch_send", Runs::OwnThread, with_rid([](std::uint64_t rid) -> Outcome {
          auto head = bridge().send(rid);
          if (!head) return reject(head.error());
          return Reply::json(head_json(*head, rid));
        }));
  // The answer is the chunk's bytes and one more byte: 1 after the body's end, else 0.
  t.add("plugin:http|fetch_read_body", Runs::OwnThread, with_rid([](std::uint64_t rid) -> Outcome {
          auto chunk = bridge().read_body(rid);
          if (!chunk) return reject(chunk.error());
          chunk->bytes.push_back(chunk->done ? '\1' : '\0');
          return Reply::bytes(std::move(chunk->bytes));
        }));
  t.add("plugin:http|fetch_cancel_body", Runs::InPlace, with_rid([](std::uint64_t rid) -> Outcome {
          if (auto done = bridge().cancel_body(rid); !done) return reject(done.error());
          return Reply::null();
        }));
  t.add("plugin:resources|close", Runs::InPlace, with_rid([](std::uint64_t rid) -> Outcome {
          if (!bridge().close(rid))
            return std::unexpected(Rejection{"The resource handle is not known (it may have ended)."});
          return Reply::null();
        }));
}

}  // namespace talvo
