/*
 * Checks a media server over real loopback sockets, and in one test through a direct call to its
 * answer method. The fixture fills a temporary data folder, starts the server on it, and splits
 * the base URL into a port and a secret path, which the request helpers join again for each
 * request. A reply is read until the connection ends and parsed into an Answer, which the tests
 * compare with the bytes written to disk.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/media_server.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

// A parsed reply. A status of 0 means no complete header block came back, so a failed connection
// shows up as a status mismatch in the test that asked.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-case
  std::string body;

  // An absent header reads as an empty string, so tests that must tell absent from empty ask
  // headers.contains instead. The name has to be given in lower case, like the keys.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One request as written, on a connection of its own: paths go out byte for byte.
Answer send_raw(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  Answer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[64 * 1024];
  // One recv may return just part of the reply, so the loop appends until it gets 0 at the
  // server's close or a negative value on error. The requests ask for Connection: close; a
  // connection kept open would leave this loop waiting.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  // In a status line such as "HTTP/1.1 206" the version and a space take 9 characters, so the code
  // is the three from index 9.
  answer.status = std::stoi(raw.substr(9, 3));
  // Starts behind the status line. head_end is also where the last header's line break begins, so
  // after that header at becomes head_end + 2 and the loop ends.
  for (std::size_t at = raw.find("\r\n") + 2; at < head_end;) {
    const auto end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    // HTTP header names ignore case, so this leaves one spelling to look up.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Drops the spaces after the colon. A header that comes twice keeps its last value.
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  // Takes whatever follows the blank line, without regard to Content-Length, so bytes sent after a
  // HEAD reply would show.
  answer.body = raw.substr(head_end + 4);
  return answer;
}

// gtest builds a new fixture object for each test, so each one has its own folder and a newly
// started server.
class MediaServerTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kVideo = "0123456789abcdef.mp4";

  void SetUp() override {
    // The repeating alphabet makes the content show its offset: byte 500 is 'a' + 500 % 26 = 'a' +
    // 6, a 'g', so a range that is one byte off fails the comparison.
    for (int i = 0; i < 1000; ++i) bytes_.push_back(static_cast<char>('a' + i % 26));
    write(dir_.path() / "artifacts" / std::string(kVideo), bytes_);
    write(dir_.path() / "projects" / "p1" / "artifacts" / "fedcba9876543210.wav", "RIFFwave");
    // Files that later tests need: a stored type that is not media, an empty sound, and two files
    // outside the artifact folders whose words must not turn up in a reply.
    write(dir_.path() / "artifacts" / "00000000000000aa.png", "png");
    write(dir_.path() / "artifacts" / "00000000000000bb.mp3", "");
    write(dir_.path() / "secret.mp4", "outside");
    write(dir_.path() / "talvo.db", "database");
    // A failed assertion in SetUp keeps gtest from running the test body, which would have no port
    // to ask.
    ASSERT_TRUE(server_.start());
    const std::string base = server_.base();
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(base.starts_with(prefix));
    // stoi stops at the slash behind the port.
    port_ = std::stoi(base.substr(prefix.size()));
    // The search begins behind the prefix to pass over the slashes of the scheme. A base ending in
    // :8080/abc/ gives port 8080 and path /abc/, with both slashes kept.
    secret_path_ = base.substr(base.find('/', prefix.size()));
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a request follows.
    std::ofstream(path, std::ios::binary) << text;
  }

  // extra_headers is spliced in as it stands, so each header in it must end with its own line
  // break.
  Answer request(const std::string& method, const std::string& path, const std::string& extra_headers = "") {
    return send_raw(
        port_, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n");
  }
  // relative has no leading slash, because secret_path_ ends with one.
  Answer get(const std::string& relative, const std::string& extra_headers = "") {
    return request("GET", secret_path_ + relative, extra_headers);
  }

  // Declared before the server, which is built from its path, and therefore destroyed after it.
  TempDir dir_;
  MediaServer server_{dir_.path(), "talvo://localhost"};
  std::string bytes_;
  int port_ = 0;
  std::string secret_path_;  // "/<secret>/"
};

TEST_F(MediaServerTest, ServesAStoredVideoWholeWithItsTypeRangesAndThePagesOriginOnly) {
  const auto answer = get("artifacts/" + std::string(kVideo));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, bytes_);
  EXPECT_EQ(answer.header("content-type"), "video/mp4");
  EXPECT_EQ(answer.header("content-length"), "1000");
  EXPECT_EQ(answer.header("accept-ranges"), "bytes");
  EXPECT_EQ(answer.header("access-control-allow-origin"), "talvo://localhost");
  EXPECT_EQ(answer.header("referrer-policy"), "no-referrer");
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(answer.headers.contains("content-range"));

  const auto sound = get("projects/p1/artifacts/fedcba9876543210.wav");
  EXPECT_EQ(sound.status, 200);
  EXPECT_EQ(sound.body, "RIFFwave");
  // Passes for any audio/ type, since wav goes by several, such as audio/wav and audio/x-wav.
  EXPECT_TRUE(sound.header("content-type").starts_with("audio/")) << sound.header("content-type");

  // HEAD reports the length that GET would send, but no body may follow.
  const auto head = request("HEAD", secret_path_ + "artifacts/" + std::string(kVideo));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");
  EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, AnswersByteRangesAsAsked) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // empty: none
    // The slice of bytes_ expected as the body. Rows with 416 leave both at 0, and the loop does
    // not read them.
    std::uint64_t first = 0, length = 0;
  };
  // Both ends of a range count, so 0-99 is 100 bytes. An end past the file is cut to 999, and a
  // suffix asks for the last bytes: -100 starts at 1000 - 100 = 900. A start at 1000 or later, or
  // a suffix of zero, leaves nothing to send and gets 416. The start in the last row does not fit
  // in 64 bits and is expected to count as malformed, not as past the end.
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=500-", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=999-", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=1000-2000", 416, "bytes */1000"},
      {"bytes=-0", 416, "bytes */1000"},
      // Malformed or more than one range: the whole file, as if none had been asked.
      {"bytes=5-2", 200, "", 0, 1000},
      {"bytes=abc-", 200, "", 0, 1000},
      {"bytes=-", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"items=0-5", 200, "", 0, 1000},
      {"bytes=99999999999999999999-", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    const auto answer = get("artifacts/" + std::string(kVideo), "Range: " + c.range + "\r\n");
    EXPECT_EQ(answer.status, c.status) << c.range;
    // Rows with 200 expect no Content-Range, which header gives as an empty string.
    EXPECT_EQ(answer.header("content-range"), c.content_range) << c.range;
    EXPECT_EQ(answer.header("accept-ranges"), "bytes") << c.range;
    if (c.status == 416) {
      EXPECT_EQ(answer.body, "") << c.range;
      continue;
    }
    EXPECT_EQ(answer.body, bytes_.substr(c.first, c.length)) << c.range;
    EXPECT_EQ(answer.header("content-length"), std::to_string(c.length)) << c.range;
  }
  // A conditional range cannot match validators this server never gives: the whole file.
  const auto conditional = get("artifacts/" + std::string(kVideo), "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n");
  EXPECT_EQ(conditional.status, 200);
  EXPECT_EQ(conditional.body, bytes_);
  // An empty file has no byte to give.
  EXPECT_EQ(get("artifacts/00000000000000bb.mp3", "Range: bytes=0-\r\n").status, 416);
  EXPECT_EQ(get("artifacts/00000000000000bb.mp3").status, 200);
}

TEST_F(MediaServerTest, ServesEveryVideoAndSoundTypeThePlayerDecodesWithItsTypeAndRanges) {
  const std::pair<std::string, std::string> served[] = {
      {"webm", "video/webm"},     {"mov", "video/quicktime"},  {"m4v", "video/x-m4v"}, {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"}, {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"}, {"ogv", "video/ogg"},
      {"3gp", "video/3gpp"},      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},   {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},       {"oga", "audio/ogg"},        {"opus", "audio/ogg"},  {"weba", "audio/webm"},
      {"aiff", "audio/x-aiff"},   {"mka", "audio/x-matroska"},
  };
  for (const auto& [extension, type] : served) {
    // All rows share one stem and the same bytes, so nothing but the extension tells the types
    // apart.
    const std::string name = "artifacts/00000000000000cc." + extension;
    write(dir_.path() / name, bytes_);
    const auto whole = get(name);
    EXPECT_EQ(whole.status, 200) << extension;
    EXPECT_EQ(whole.header("content-type"), type) << extension;
    EXPECT_EQ(whole.body, bytes_) << extension;
    const auto range = get(name, "Range: bytes=990-\r\n");
    EXPECT_EQ(range.status, 206) << extension;
    EXPECT_EQ(range.header("content-range"), "bytes 990-999/1000") << extension;
    EXPECT_EQ(range.header("content-type"), type) << extension;
    EXPECT_EQ(range.body, bytes_.substr(990)) << extension;
  }
  // Formats the player has no decoder for are never handed to it.
  for (const std::string extension : {"wmv", "wma", "asf"}) {
    // The file exists, so the 404 is due to its extension.
    write(dir_.path() / "artifacts" / ("00000000000000dd." + extension), bytes_);
    EXPECT_EQ(get("artifacts/00000000000000dd." + extension).status, 404) << extension;
  }
}

TEST_F(MediaServerTest, RefusesEverythingButStoredMediaUnderThisRunsSecret) {
  const std::string video = "artifacts/" + std::string(kVideo);
  // Strips the slash at each end, so the rows below can build paths around the bare value.
  const std::string secret = secret_path_.substr(1, secret_path_.size() - 2);
  std::string wrong = secret;
  // Swaps the last character for one that surely differs, keeping the length.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // Several rows would reach a stored file if the path were resolved or decoded:
  // projects/../artifacts leads back to the video, p%31 spells p1, and the final %34 spells the 4
  // of mp4. They must still get 404.
  const std::string not_found[] = {
      "/" + video,                                      // no secret
      "/" + wrong + "/" + video,                        // a wrong secret of the right length
      "/" + secret.substr(1) + "/" + video,             // a shorter one
      "/" + secret + "x/" + video,                      // a longer one
      secret_path_ + "artifacts/0123456789abcdee.mp4",  // no such artifact
      secret_path_ + "artifacts/00000000000000aa.png",  // stored, but not media
      secret_path_ + "secret.mp4",                      // a file of the data folder
      secret_path_ + "talvo.db",
      secret_path_ + "artifacts/../secret.mp4",  // traversal, plain and encoded
      secret_path_ + "artifacts/..%2Fsecret.mp4",
      secret_path_ + "artifacts/%2e%2e/secret.mp4",
      secret_path_ + "projects/../artifacts/" + std::string(kVideo),
      secret_path_ + "projects/p1/../../artifacts/" + std::string(kVideo),
      secret_path_ + "artifacts//" + std::string(kVideo),
      secret_path_ + "artifacts/0123456789ABCDEF.mp4",
      secret_path_ + "artifacts/" + std::string(kVideo) + "/",
      secret_path_ + "projects/p1/artifacts/",
      secret_path_ + "projects/p%31/artifacts/fedcba9876543210.wav",
      secret_path_ + "/" + video,
      secret_path_ + video.substr(0, video.size() - 1) + "%34",
  };
  for (const auto& path : not_found) {
    const auto answer = request("GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    // Looks for the words planted in the files outside the artifact folders, whatever the status
    // says.
    EXPECT_FALSE(answer.body.contains("outside") || answer.body.contains("database")) << path;
    EXPECT_FALSE(answer.headers.contains("access-control-allow-origin")) << path;
  }
  // A link in an artifact folder that leads out of it is refused like a missing file.
  std::filesystem::create_symlink(dir_.path() / "secret.mp4", dir_.path() / "artifacts" / "1111111111111111.mp4");
  // The link has a well-formed name and an existing target, so only where it leads can rule it
  // out.
  EXPECT_EQ(get("artifacts/1111111111111111.mp4").status, 404);
  // A project folder linked to a place outside the data folder serves nothing from there.
  TempDir elsewhere;
  write(elsewhere.path() / "artifacts" / "3333333333333333.mp4", "outside");
  // Here the file is an ordinary one and the link sits two levels above it, so checking the last
  // path component alone would miss it.
  std::filesystem::create_directory_symlink(elsewhere.path(), dir_.path() / "projects" / "p2");
  EXPECT_EQ(get("projects/p2/artifacts/3333333333333333.mp4").status, 404);
  // A folder under a stored name is not a file.
  std::filesystem::create_directories(dir_.path() / "artifacts" / "2222222222222222.mp4");
  EXPECT_EQ(get("artifacts/2222222222222222.mp4").status, 404);

  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE"}) {
    // The zero length tells the server that no body follows.
    const auto answer = request(method, secret_path_ + video, "Content-Length: 0\r\n");
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.header("allow"), "GET, HEAD") << method;
    // Without the secret not even the methods are told.
    EXPECT_EQ(request(method, "/" + wrong + "/" + video, "Content-Length: 0\r\n").status, 404) << method;
  }
}

// Only a request that carries the secret vouches for its connection, whatever it is answered.
TEST_F(MediaServerTest, OnlyRequestsUnderTheSecretProveTheirSender) {
  const std::string video = "artifacts/" + std::string(kVideo);
  // The proof depends on the path, not on the outcome: a missing file and a refused method under
  // the secret still count, while a 404 without it does not. The row with 64 characters has the
  // length of a real secret, so length alone proves nothing.
  const struct {
    std::string method;
    std::string path;
    int status;
    bool proven;
  } cases[] = {
      {"GET", secret_path_ + video, 200, true},
      {"HEAD", secret_path_ + video, 200, true},
      {"GET", secret_path_ + "artifacts/0123456789abcdee.mp4", 404, true},
      {"POST", secret_path_ + video, 405, true},
      {"GET", "/" + video, 404, false},
      {"GET", "/" + std::string(64, '0') + "/" + video, 404, false},
      {"POST", "/" + video, 404, false},
  };
  for (const auto& c : cases) {
    ServerRequest asked;
    asked.method = c.method;
    asked.path = c.path;
    // Calls answer directly, because sender_proven is a field of its result that the Answer parsed
    // from a socket does not hold.
    const auto answer = server_.answer(asked);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.sender_proven, c.proven) << c.method << " " << c.path;
  }
}

TEST(MediaServerSecret, IsLongAndFreshForEveryServer) {
  TempDir dir;
  // Both servers use the same folder and origin, so a secret derived from those alone would come
  // out equal and fail below.
  MediaServer first(dir.path(), "talvo://localhost"), second(dir.path(), "talvo://localhost");
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());
  const auto secret_of = [](const std::string& base) {
    const auto start = base.find('/', std::string("http://").size());
    // Leaves out the slash on either side of the secret. With a four-digit port the first one is
    // at 21 and the base has 87 characters, so 87 - 21 - 2 = 64 remain.
    return base.substr(start + 1, base.size() - start - 2);
  };
  EXPECT_EQ(secret_of(first.base()).size(), 64u);
  EXPECT_NE(secret_of(first.base()), secret_of(second.base()));
  EXPECT_TRUE(first.base().starts_with("http://127.0.0.1:"));
}

}  // namespace
}  // namespace talvo::testing
