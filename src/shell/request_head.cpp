/*
 * Scans a request head in place and resumes at offsets kept between calls, so new bytes must be
 * appended right after the size the last call returned.
 */
#include "shell/request_head.hpp"

#include <cstring>
#include <string_view>

#include "base/ascii_text.hpp"

namespace talvo {

std::size_t RequestHead::read(char* head, std::size_t size) {
  static constexpr std::string_view kName = "cookie:";
  constexpr auto npos = std::string_view::npos;
  while (where_ != Where::Done && !cookies_over()) {
    const std::string_view held(head, size);
    if (where_ == Where::Dropping) {
      // With no new byte to look at, dropped_cr_ must stay as it is for the next call.
      if (size == line_) break;
      std::size_t stop = npos;
      if (dropped_cr_ && held[line_] == '\n') {
        stop = line_ + 1;
      } else if (const auto crlf = held.find("\r\n", line_); crlf != npos) {
        stop = crlf + 2;
      }
      // Until the line's end comes, what came of it goes; a CR last may start that end.
      const std::size_t cut = stop == npos ? size : stop;
      dropped_cr_ = stop == npos && held[cut - 1] == '\r';
      dropped_ += cut - line_;
      std::memmove(head + line_, head + cut, size - cut);
      size -= cut - line_;
      searched_ = line_;
      if (stop == npos) break;
      where_ = Where::Fields;
      continue;
    }
    // Steps back one byte, since the bytes searched before may end in a CR: after "ab\r" searched_
    // is 3, yet the CRLF that a LF completes starts at 2.
    const auto crlf = held.find("\r\n", searched_ > line_ ? searched_ - 1 : line_);
    if (where_ == Where::Fields) {
      if (crlf == line_) {
        where_ = Where::Done;
        break;
      }
      const std::string_view name = held.substr(line_, kName.size());
      // A name cut short, such as "coo", does not match yet; line_ stays put, so the next call
      // tests it again with more bytes.
      if (name.size() == kName.size() && ascii_lower(name) == kName) {
        where_ = Where::Dropping;
        continue;
      }
    }
    if (crlf == npos) {
      searched_ = size;
      break;
    }
    line_ = searched_ = crlf + 2;
    where_ = Where::Fields;
  }
  return size;
}

}  // namespace talvo
