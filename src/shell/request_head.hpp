#pragma once
#include <cstddef>

namespace talvo {

// Reads a request head as its bytes arrive, line by line up to its blank line, and takes its
// cookie lines out on the way. Nothing here reads cookies, and a browser sends every cookie any
// page set for the host name, whatever the port, which can run to hundreds of kilobytes: so they
// count against no limit of the head, up to what a browser sends at most, and no handler sees
// them. Lines end in CRLF; a head starts at the start of the bytes given.
class RequestHead {
 public:
  explicit RequestHead(std::size_t cookie_limit) : cookie_limit_(cookie_limit) {}

  // Reads the bytes of the head that have come, `size` of them at `head`, as far as they go,
  // taking cookie lines out of them in place; answers how many bytes are left.
  std::size_t read(char* head, std::size_t size);
  // The blank line has come: the head is the first head_size() bytes, and the blank line's CRLF
  // follows the CRLF that ends them.
  bool complete() const { return where_ == Where::Done; }
  std::size_t head_size() const { return line_ - 2; }
  // More cookie bytes came than any browser sends.
  bool cookies_over() const { return dropped_ > cookie_limit_; }
  // Starts on the next head.
  void reset() { *this = RequestHead(cookie_limit_); }

 private:
  enum class Where { RequestLine, Fields, Dropping, Done };
  std::size_t cookie_limit_;
  Where where_ = Where::RequestLine;
  std::size_t line_ = 0;      // where the line being read (or dropped) starts
  std::size_t searched_ = 0;  // no CRLF starts between line_ and the byte before this
  std::size_t dropped_ = 0;   // cookie bytes taken out of this head
  bool dropped_cr_ = false;   // they ended in a CR, which a LF next would make the line's end
};

}  // namespace talvo
