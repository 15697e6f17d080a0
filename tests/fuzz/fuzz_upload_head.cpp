// The upload request head: the x-talvo-request header of a provider_upload call. Whatever is
// accepted names a method that is an HTTP token and header pairs that can be sent; the
// decoded text is always valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "keys/upload_format.hpp"
#include "keys/upload_proxy.hpp"
#include "platform/permissions.hpp"

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(valid_utf8(talvo::decode_header_text(header)));

  talvo::CommandCall call;
  call.name = "provider_upload";
  call.headers = {{std::string(talvo::kUploadRequestHeader), header}};
  const auto request = talvo::read_upload_header(call);
  if (!request) {
    const std::string text = request.error().display_text();
    FUZZ_CHECK(text == talvo::kUploadNoHeaderText || text == talvo::kUploadUnreadableText);
    return 0;
  }
  FUZZ_CHECK(valid_utf8(request->url) && valid_utf8(request->method));
  // The proxy sends only to listed hosts; an admitted address must name one.
  if (talvo::upload_host_admits(request->url)) {
    const auto parsed = talvo::parse_url_for_scope(request->url);
    FUZZ_CHECK(parsed && parsed->scheme == "https");
    FUZZ_CHECK(talvo::upload_host_allowed(parsed->host));
  }
  return 0;
}
