#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/command.hpp"
#include "shell/http_server.hpp"

namespace talvo {

// Stored video and sound for the desktop window's players, over HTTP on 127.0.0.1 with byte
// ranges. WebKitGTK plays no <video>/<audio> from the app's own scheme, and from a blob URL it
// reads through a 2 MiB in-memory ring that hands the MP4 reader wrong bytes once it jumps
// around a larger file; over HTTP the player asks for the ranges it needs.
//
// Only stored media artifacts are served, by their place among the artifact folders:
//   /<secret>/artifacts/<name>
//   /<secret>/projects/<project id>/artifacts/<name>
// where <name> is a content-addressed name ("<16 hex digits>.<extension>") of a video or audio
// type. The secret is fresh for every run; anything else is 404, whatever exists.

// One byte range of a file of known size: first..last inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// What a Range header asks of a file of `size` bytes: nothing (send it whole) for a missing,
// malformed or multi-range header; an empty range (answer 416) for one that cannot be satisfied.
enum class RangeAsk { Whole, Part, Unsatisfiable };
struct RangeAnswer {
  RangeAsk ask = RangeAsk::Whole;
  ByteRange range;
};
RangeAnswer parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// The path of a stored media artifact relative to the data folder ("artifacts/<name>" or
// "projects/<id>/artifacts/<name>"), when the request path after the secret is one; nothing else.
std::optional<std::filesystem::path> media_artifact_path(std::string_view path_after_secret);

class MediaServer {
 public:
  // Serves the artifacts of `data_dir` to pages of `page_origin` (its CORS origin).
  MediaServer(std::filesystem::path data_dir, std::string page_origin);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Binds a free port on 127.0.0.1 and serves on a thread of its own; false when it cannot bind.
  bool start();
  // "http://127.0.0.1:<port>/<secret>/", to which a stored file's relative path is appended.
  std::string base() const;

  // Answers one request; public for the tests' sake.
  ServerResponse answer(const ServerRequest& request) const;

 private:
  // A request whose path began with the secret; `path` is what follows it.
  ServerResponse answer_with_secret(const ServerRequest& request, std::string_view path) const;

  std::filesystem::path data_dir_;
  std::string page_origin_;
  std::string secret_;
  int port_ = 0;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

// The media base the page is given: the running window's server's, or empty (the browser
// transport, which plays from blob URLs).
void set_media_base(std::string base);
std::string media_base();

// {"base": "<media base>"} or {"base": null}.
Outcome cmd_media_base(CommandContext&);

}  // namespace talvo
