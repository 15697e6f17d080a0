#include "agent/credits_call.hpp"

#include <array>
#include <utility>

#include "account/service_client.hpp"
#include "account/session_store.hpp"

namespace talvo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kOperations = {{
    {"status", "GET"},
    {"price", "GET"},
    {"upload", "POST"},
    {"run", "POST"},
    {"poll", "GET"},
    {"result", "GET"},
    {"cancel", "POST"},
}};

bool is_query_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("=&%._-~,").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

OrderedJson credits_call_reply_json(const CreditsCallReply& reply) {
  OrderedJson out = OrderedJson::object();
  out["status"] = reply.status;
  out["body"] = reply.body;
  return out;
}

std::optional<std::string_view> credits_method(std::string_view op) {
  for (const auto& [name, method] : kOperations) {
    if (name == op) return method;
  }
  return std::nullopt;
}

bool is_valid_credits_query(std::string_view query) {
  if (query.empty()) return true;
  if (query.size() > kCreditsQueryMaxBytes || query.front() != '?') return false;
  for (std::size_t i = 1; i < query.size(); ++i) {
    if (!is_query_char(static_cast<unsigned char>(query[i]))) return false;
  }
  return true;
}

Result<CreditsCallReply> credits_call(AppState& state, std::string_view op, std::string_view query,
                                      const OrderedJson* body) {
  const auto method = credits_method(op);
  if (!method) return std::unexpected(AppError::msg(std::string(kNotACreditsRequestText)));
  if (!is_valid_credits_query(query)) return std::unexpected(AppError::msg(std::string(kInvalidCreditsRequestText)));
  const std::string path = "managed/" + std::string(op) + std::string(query);
  auto reply = authed_request(state, *method, path, body);
  if (!reply && is_unreachable(reply.error())) {
    OrderedJson unreachable = OrderedJson::object();
    unreachable["error"] = reply.error().display_text();
    unreachable["code"] = kCreditsUnreachableCode;
    return CreditsCallReply{0, std::move(unreachable)};
  }
  if (!reply) return std::unexpected(reply.error());
  // Read again from the text, so the page sees the members in the service's order.
  OrderedJson parsed = OrderedJson::parse(reply->text, nullptr, false);
  if (parsed.is_discarded()) parsed = nullptr;
  return CreditsCallReply{reply->status, std::move(parsed)};
}

}  // namespace talvo
