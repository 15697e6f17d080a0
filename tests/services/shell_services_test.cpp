/*
 * Runs the desktop services from the outside, mostly by starting the real program in serve mode
 * and calling its operations over HTTP, and once through a CommandChannel inside the test process.
 * Effects outside the program are observed through files: a fake opener logs its arguments, and
 * dialogs and notifications are recorded as lines of JSON. Because the opener runs on its own, a
 * case waits for its log before reading it and clears the log before the next call. Checks that
 * need the test seams come after a skip.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "base/async_runtime.hpp"
#include "base/dispatcher.hpp"
#include "platform/picked_paths.hpp"
#include "support/shipped_build.hpp"
#include "shell/shell_services.hpp"
#include "support/file_text.hpp"
#include "support/serve_process.hpp"
#include "support/tls_fake.hpp"
#include "support/wait_until.hpp"

namespace talvo::testing {
namespace {

// Gives up after 60 seconds and returns false, so callers assert the result before they read the
// file.
bool wait_for(const std::filesystem::path& path) {
  return wait_until([&] { return std::filesystem::exists(path); }, std::chrono::seconds(60));
}

// A stand-in for xdg-open on PATH that writes its argument count and each argument
// (NUL-terminated) to a file, and adds its first argument as a line to a list of every run.
class FakeOpener {
 public:
  // The script writes to opened.part and renames it, so a reader that waits for log() does not
  // find it half written. The run list is appended before the rename; once log() exists, that run
  // is in the list too. Without the execute bit the PATH search would pass the script over.
  FakeOpener() {
    const auto script = dir_.path() / "xdg-open";
    write_file(script,
               "#!/bin/sh\n"
               "out=\"" +
                   log().string() +
                   "\"\n"
                   "printf '%s\\n' \"$1\" >> \"" +
                   runs().string() +
                   "\"\n"
                   "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.part\"\n"
                   "mv \"$out.part\" \"$out\"\n");
    ::chmod(script.c_str(), 0755);
  }
  // The script's folder comes first, ahead of any real xdg-open. The old PATH stays behind it
  // because the script itself needs mv.
  std::map<std::string, std::string> environment() const {
    return {{"PATH", dir_.path().string() + ":" + std::getenv("PATH")}};
  }
  std::filesystem::path log() const { return dir_.path() / "opened"; }
  std::filesystem::path runs() const { return dir_.path() / "runs"; }
  // The first argument of every run since the last forget(), in the order they wrote.
  std::string run_list() const { return slurp(runs()); }
  // Skips the count line, then cuts at each NUL. For the text 1, newline, ab, NUL, start is 2 and
  // end is 4, which gives "ab"; start then becomes 5, the size, and the loop ends. Splitting at
  // NUL keeps blanks and newlines within an argument.
  std::vector<std::string> arguments() const {
    const std::string text = slurp(log());
    std::vector<std::string> args;
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
      const auto end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }
  // Both files must go. A log left from the last run would satisfy the next wait at once, and old
  // lines would mix into run_list().
  void forget() {
    std::filesystem::remove(log());
    std::filesystem::remove(runs());
  }

 private:
  TempDir dir_;
};

TEST(ShellServicesOverServe, OpenerPassesTheUrlVerbatimAsOneArgumentAndRefusesOtherSchemes) {
  FakeOpener opener;
  TempDir marker_dir;
  const auto marker = marker_dir.path() / "ran";
  ServeProcess app({}, opener.environment());
  // If a shell ever read this address, the substitution would create the marker file, and the
  // pipe, backquotes and quotes would change the arguments. ${IFS} takes the place of a blank,
  // which an address may not contain.
  const std::string tricky = "https://example.com/p?a=1&b=$(touch${IFS}" + marker.string() + ");c|d`id`'x'&e=%22";
  Json args;
  args["url"] = tricky;
  auto opened = app.call("plugin:opener|open_url", args.dump());
  ASSERT_EQ(opened.status, 200) << opened.body;
  ASSERT_TRUE(wait_for(opener.log()));
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{tricky});
  // The opener has run by now, so a marker created on the way to it would be there.
  EXPECT_FALSE(std::filesystem::exists(marker));

  opener.forget();
  args["url"] = "mailto:support@talvo.app?subject=Hi";
  EXPECT_EQ(app.call("plugin:opener|open_url", args.dump()).status, 200);
  ASSERT_TRUE(wait_for(opener.log()));
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{"mailto:support@talvo.app?subject=Hi"});

  opener.forget();
  // The list also holds an https address with user information and a bare path without a scheme.
  // Both get the same text as a foreign scheme.
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "talvo://localhost/", "ssh://host",
                                "https://user@example.com/", "/usr/bin/xterm"}) {
    args["url"] = url;
    auto refused = app.call("plugin:opener|open_url", args.dump());
    EXPECT_EQ(refused.status, 400) << url;
    EXPECT_EQ(refused.body, "Only mailto, tel, http and https addresses can be opened.") << url;
  }
  args["url"] = "https://example.com/";
  // The address itself is acceptable here, so the refusal comes from naming an application.
  args["with"] = "xterm";
  auto named = app.call("plugin:opener|open_url", args.dump());
  EXPECT_EQ(named.status, 400);
  EXPECT_EQ(named.body, "Opening an address with a named application is not allowed.");
  // One address that does open, after them: once its run shows, a refused one that had started
  // the opener earlier would show before it.
  args.erase("with");
  args["url"] = "https://example.com/after";
  EXPECT_EQ(app.call("plugin:opener|open_url", args.dump()).status, 200);
  ASSERT_TRUE(wait_for(opener.log()));
  EXPECT_EQ(opener.run_list(), "https://example.com/after\n");
}

// A page must not make the mail client attach (or paste in) the user's files.
TEST(ShellServicesOverServe, MailAddressesThatNameLocalFilesAreNotOpened) {
  FakeOpener opener;
  ServeProcess app({}, opener.environment());
  Json args;
  // Field names are compared after percent-decoding and without case, so %61ttach counts as
  // attach. A semicolon separates fields just as an ampersand does.
  for (const std::string url :
       {"mailto:x@example.com?attach=/home/user/.ssh/id_ed25519",
        "mailto:x@example.com?subject=Hi&attachment=file:///etc/passwd",
        "mailto:x@example.com?body=a&Attach=~/.gnupg/secring.gpg", "mailto:x@example.com?%61ttach=/etc/shadow",
        "mailto:x@example.com?ATTACHMENT=/tmp/a", "mailto:x@example.com?subject=a;attach=/tmp/a",
        "mailto:x@example.com?attachments=/tmp/a", "mailto:x@example.com?insert=/home/user/.netrc"}) {
    args["url"] = url;
    auto refused = app.call("plugin:opener|open_url", args.dump());
    EXPECT_EQ(refused.status, 400) << url;
    EXPECT_EQ(refused.body, "Mail addresses that attach or insert files cannot be opened.") << url;
  }
  // Fields that only look alike, and a subject that merely mentions one, still open.
  const std::string plain = "mailto:x@example.com?subject=attach%3D%2Fetc%2Fpasswd&body=see%20attachment&attached=1";
  args["url"] = plain;
  EXPECT_EQ(app.call("plugin:opener|open_url", args.dump()).status, 200);
  ASSERT_TRUE(wait_for(opener.log()));
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{plain});
}

TEST(ShellServicesOverServe, RevealShowsOnlyStoredOrPickedFiles) {
  FakeOpener opener;
  TempDir files;
  write_file(files.path() / "result.png", "png");
  write_file(files.path() / "picked.png", "png");
  auto environment = opener.environment();
  // Marks picked.png as chosen by the user. Its neighbour result.png stays unmarked, and the last
  // check below relies on that difference.
  environment["TALVO_TEST_PICKED_PATHS"] = (files.path() / "picked.png").string();
  ServeProcess app({}, environment);
  auto stored = app.call_bytes("store_artifact", "png", {{"x-talvo-ext", "png"}});
  ASSERT_EQ(stored.status, 200) << stored.body;
  Json args;
  args["path"] = Json::parse(stored.body)["path"];
  auto shown = app.call("plugin:opener|reveal_item_in_dir", args.dump());
  ASSERT_EQ(shown.status, 200) << shown.body;
  ASSERT_TRUE(wait_for(opener.log()));
  // The opener receives the folder that holds the file, not the file itself.
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{(app.data_dir() / "artifacts").string()});

  // Elsewhere, existing or not, the same refusal and nothing shown.
  opener.forget();
  // The database lies in the program's data folder but outside artifacts, so being in the data
  // folder is not enough.
  for (const auto& path :
       {files.path() / "result.png", files.path() / "missing.png", app.data_dir() / "talvo.sqlite"}) {
    args["path"] = path.string();
    auto refused = app.call("plugin:opener|reveal_item_in_dir", args.dump());
    EXPECT_EQ(refused.status, 400) << path;
    EXPECT_EQ(refused.body, "Only files in Talvo's own folder can be opened.") << path;
  }
  // A stored file shown after them: once its run shows, a refused one would show before it.
  args["path"] = Json::parse(stored.body)["path"];
  ASSERT_EQ(app.call("plugin:opener|reveal_item_in_dir", args.dump()).status, 200);
  ASSERT_TRUE(wait_for(opener.log()));
  EXPECT_EQ(opener.run_list(), (app.data_dir() / "artifacts").string() + "\n");
  opener.forget();

  // The skip stands this late so that the checks above still run in a build without the seams.
  SKIP_WITHOUT_TEST_SEAMS();  // what follows needs them
  args["path"] = (files.path() / "picked.png").string();
  auto picked = app.call("plugin:opener|reveal_item_in_dir", args.dump());
  ASSERT_EQ(picked.status, 200) << picked.body;
  ASSERT_TRUE(wait_for(opener.log()));
  // The folder shown is the one where result.png was refused: a pick covers the single file, not
  // what lies beside it.
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{files.path().string()});
}

TEST(ShellServicesOverServe, RefusesOperationsWithoutAGrantAndKeepsCommandsApart) {
  ServeProcess app;
  for (const std::string name :
       {"plugin:fs|read_file", "plugin:process|exit", "plugin:window|set_size", "plugin:opener|open_path"}) {
    auto refused = app.call(name);
    EXPECT_EQ(refused.status, 400) << name;
    // The refusal repeats the operation's name, so the page can tell which call failed.
    EXPECT_EQ(refused.body, name + " not allowed: no permission of this window grants it");
  }
  // Identifiers arrive percent-encoded from a page as well as plain.
  EXPECT_EQ(app.call("plugin%3Aapp%7Cversion").body, "\"0.7.9\"");
  EXPECT_EQ(app.call("plugin:app|name").body, "\"Talvo\"");
  EXPECT_EQ(app.call("plugin:app|identifier").body, "\"app.talvo.desktop\"");
  // This answer differs from the refusal above: the call passes the permission check and fails
  // only because the system lacks the feature.
  EXPECT_EQ(app.call("plugin:tray|new").body, "This operation is not supported on this system.");
  EXPECT_EQ(app.call("platform").body, "\"linux\"");
  // An unknown plain command is answered with 404, while a plugin operation without a grant gets
  // 400.
  EXPECT_EQ(app.call("no_such_cmd").status, 404);
  // A number sent as a string is not converted. The text names both the argument and the command.
  auto bad = app.call("plugin:http|fetch_send", R"({"rid":"1"})");
  EXPECT_EQ(bad.body,
            "invalid args `rid` for command `plugin:http|fetch_send`: invalid type: string \"1\", expected u64");
}

TEST(ShellServicesOverServe, WindowQueriesAnswerForTheServedPage) {
  ServeProcess app;
  EXPECT_EQ(app.call("plugin:window|get_all_windows").body, R"(["main"])");
  EXPECT_EQ(app.call("plugin:window|inner_size").body, R"({"width":1280,"height":820})");
  EXPECT_EQ(app.call("plugin:window|title").body, "\"Talvo\"");
  // The order of these three calls matters: the toggle changes a state the program keeps between
  // calls, from false to true.
  EXPECT_EQ(app.call("plugin:window|is_maximized").body, "false");
  EXPECT_EQ(app.call("plugin:window|internal_toggle_maximize").body, "null");
  EXPECT_EQ(app.call("plugin:window|is_maximized").body, "true");
  // Calls without a label are answered for the main window, while a label that matches no window
  // gives an error text.
  EXPECT_EQ(app.call("plugin:window|title", R"({"label":"other"})").body, "There is no window labelled other.");
  EXPECT_EQ(app.call("plugin:window|primary_monitor").body, "null");
}

TEST(ShellServicesOverServe, DialogsAnswerPathsAndNotificationsReachTheNotifier) {
  SKIP_WITHOUT_TEST_SEAMS();
  TempDir dir;
  // One answer per line, used up in the order of the dialog calls: a path, null for a cancelled
  // dialog, a list for a multiple choice, a save path and a button. A dialog call added in between
  // would shift all the answers after it.
  write_file(dir.path() / "answers",
             "\"/home/u/a.png\"\nnull\n[\"/home/u/a.png\",\"/home/u/b.wav\"]\n\"/home/u/out.mp4\"\n\"Yes\"\n");
  ServeProcess app({}, {{"TALVO_TEST_DIALOG_ANSWERS", (dir.path() / "answers").string()},
                        {"TALVO_TEST_RECORD_DIR", dir.path().string()}});
  EXPECT_EQ(app.call("plugin:dialog|open", R"({"filters":[{"name":"Media","extensions":["png","wav"]}]})").body,
            "\"/home/u/a.png\"");
  EXPECT_EQ(app.call("plugin:dialog|open").body, "null");
  EXPECT_EQ(app.call("plugin:dialog|open", R"({"multiple":true})").body, R"(["/home/u/a.png","/home/u/b.wav"])");
  EXPECT_EQ(app.call("plugin:dialog|save", R"({"defaultPath":"clip.mp4"})").body, "\"/home/u/out.mp4\"");
  EXPECT_EQ(app.call("plugin:dialog|message", R"({"message":"Replace?","buttons":"YesNo"})").body, "\"Yes\"");
  // An unknown set of buttons is rejected as a bad argument.
  EXPECT_EQ(app.call("plugin:dialog|message", R"({"message":"x","buttons":"Maybe"})").status, 400);
  const std::string dialogs = slurp(dir.path() / "dialogs.jsonl");
  EXPECT_NE(dialogs.find(R"("filters":[{"name":"Media","extensions":["png","wav"]}])"), std::string::npos) << dialogs;

  EXPECT_EQ(app.call("plugin:notification|is_permission_granted").body, "true");
  EXPECT_EQ(app.call("plugin:notification|request_permission").body, "\"granted\"");
  EXPECT_EQ(app.call("plugin:notification|notify", R"({"title":"Done","body":"Your video is ready."})").body, "null");
  EXPECT_EQ(app.call("plugin:notification|notify", R"({"body":"no title"})").status, 400);
  // The whole file is compared, which also shows that the notification without a title left no
  // record.
  EXPECT_EQ(slurp(dir.path() / "notifications.jsonl"), "{\"title\":\"Done\",\"body\":\"Your video is ready.\"}\n");
}

TEST(ShellServicesOverServe, TheSaveDialogOpensInTheUserFolderForTheKindThenInTheLastFolderUsed) {
  SKIP_WITHOUT_TEST_SEAMS();
  TempDir dir;
  for (const char* name : {"config", "Videos", "Pictures", "out"})
    std::filesystem::create_directories(dir.path() / name);
  // Written in the format of the XDG user directories file, which the program finds through
  // XDG_CONFIG_HOME below.
  write_file(dir.path() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + (dir.path() / "Videos").string() +
                                                           "\"\nXDG_PICTURES_DIR=\"" +
                                                           (dir.path() / "Pictures").string() + "\"\n");
  const std::string first = (dir.path() / "out" / "first.mp4").string();
  // The three answers are a cancel, a save to out/first.mp4 and a save to out/b.png. The path goes
  // through Json so that its quoted form can be compared with the reply.
  write_file(dir.path() / "answers",
             "null\n" + Json(first).dump() + "\n\"" + (dir.path() / "out" / "b.png").string() + "\"\n");
  ServeProcess app({}, {{"TALVO_TEST_DIALOG_ANSWERS", (dir.path() / "answers").string()},
                        {"TALVO_TEST_RECORD_DIR", dir.path().string()},
                        {"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
  // A cancelled save leaves no folder behind to start from.
  EXPECT_EQ(app.call("plugin:dialog|save", R"({"defaultPath":"sunset.png"})").body, "null");
  EXPECT_EQ(app.call("plugin:dialog|save", R"({"defaultPath":"Cut clip.mp4"})").body, Json(first).dump());
  // The same name as in the first call, but the save in between moves the start from Pictures to
  // out.
  EXPECT_EQ(app.call("plugin:dialog|save", R"({"defaultPath":"sunset.png"})").status, 200);
  std::vector<std::string> starts;
  std::istringstream lines(slurp(dir.path() / "dialogs.jsonl"));
  // A record without the field gives an empty string, so the comparison below fails with a
  // readable list instead of an exception.
  for (std::string line; std::getline(lines, line);) starts.push_back(Json::parse(line).value("startFolder", ""));
  EXPECT_EQ(starts, (std::vector<std::string>{(dir.path() / "Pictures").string(), (dir.path() / "Videos").string(),
                                              (dir.path() / "out").string()}));
}

TEST(ShellServicesOverServe, DialogsWithoutADisplayFailWithAText) {
  // Both display variables point at nothing, so neither system can stand in for the other.
  ServeProcess app({}, {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "no-such-wayland-display"}});
  auto open = app.call("plugin:dialog|open");
  EXPECT_EQ(open.status, 400);
  EXPECT_EQ(open.body, "Dialogs need a graphical display.");
  // The program keeps answering afterwards.
  EXPECT_EQ(app.call("plugin:app|name").body, "\"Talvo\"");
}

TEST(ShellServicesOverServe, TheBridgeAnswersThePageOverTheBrowserTransport) {
  SKIP_WITHOUT_TEST_SEAMS();
  TlsFake fake({"api.openai.com"});
  fake.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  // The map sends connections for the public host to the local fake, and the CA file lets the
  // client accept the fake's certificate.
  ServeProcess app({}, {{"TALVO_TEST_CONNECT_TO", "api.openai.com:443:127.0.0.1:" + std::to_string(fake.port())},
                        {"TALVO_TEST_CA_FILE", fake.ca_file()}});
  // Three steps in a fixed order: fetch registers the request and answers its number, fetch_send
  // performs it and gives the head, and fetch_read_body delivers the body in pieces. The number
  // arrives as JSON text, so it can be pasted into the next arguments.
  auto rid = app.call("plugin:http|fetch", R"({"clientConfig":{"url":"https://api.openai.com/v1/models"}})");
  ASSERT_EQ(rid.status, 200) << rid.body;
  auto head = app.call("plugin:http|fetch_send", R"({"rid":)" + rid.body + "}");
  ASSERT_EQ(head.status, 200) << head.body;
  const Json parsed = Json::parse(head.body);
  EXPECT_EQ(parsed["status"], 200);
  EXPECT_EQ(parsed["url"], "https://api.openai.com/v1/models");
  std::string body;
  while (true) {
    auto chunk = app.call("plugin:http|fetch_read_body", R"({"rid":)" + rid.body + "}");
    ASSERT_EQ(chunk.status, 200) << chunk.body;
    EXPECT_EQ(chunk.content_type, "application/octet-stream");
    // Even a piece without data holds its flag byte, and back() below needs at least one byte.
    ASSERT_FALSE(chunk.body.empty());
    // The last byte of each piece is a flag, not content, so it is cut off before appending. A 1
    // marks the final piece; any other value means another read follows.
    body += chunk.body.substr(0, chunk.body.size() - 1);
    if (chunk.body.back() == '\1') break;
  }
  EXPECT_EQ(body, R"({"data":[]})");
  // An allowed host as the mere beginning of a longer name. The refusal names the origin without
  // the path, and the dot after it ends the sentence.
  auto refused = app.call("plugin:http|fetch", R"({"clientConfig":{"url":"https://api.openai.com.evil.test/"}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "The HTTP bridge does not allow requests to https://api.openai.com.evil.test.");
}

// Processes whose environment holds this HOME: the program a restart started.
std::vector<int> processes_with_home(const std::filesystem::path& home) {
  std::vector<int> found;
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names; this also keeps std::stoi below from
    // failing on other entries.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = slurp(entry.path() / "environ");
    std::size_t start = 0;
    while (start < environ.size()) {
      const auto end = environ.find('\0', start);
      // The whole entry must be equal, so HOME=/tmp/a does not match HOME=/tmp/ab.
      if (environ.compare(start, end - start, wanted) == 0) found.push_back(std::stoi(name));
      // Without a closing NUL, end is npos and adding 1 would wrap to 0, starting the search over
      // without end.
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return found;
}

// Started by hand with its output in a file that stays open: the new program prints its own
// address there as well.
TEST(ShellServicesOverServe, RestartStartsTheProgramAgainAndEndsThisOne) {
  TempDir home;
  const auto out = home.path() / "out";
  const pid_t first = ::fork();
  // The variables are set in the child alone, so the test keeps its own HOME. Should exec fail,
  // _exit(127) ends the child without running the test framework's exit handlers.
  if (first == 0) {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    std::FILE* file = std::fopen(out.c_str(), "w");
    ::dup2(::fileno(file), 1);
    ::execl(TALVO_BINARY, TALVO_BINARY, "--serve", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls the output for the line with this index, counted from 0, and returns an empty string if
  // it has not come within 60 seconds.
  auto address_line = [&](std::size_t index) {
    std::string found;
    wait_until(
        [&] {
          std::istringstream lines(slurp(out));
          std::string line;
          for (std::size_t n = 0; std::getline(lines, line); ++n) {
            // getline reaches the end of the stream when a line has no newline yet, so good() is
            // false while the program is still writing it.
            if (n == index && lines.good()) {  // a whole line
              found = line;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(60));
    return found;
  };
  const std::string url = address_line(0);
  ASSERT_FALSE(url.empty());
  // http://<the run's name>:<port>/?token=…, whose name the client sends to loopback as a browser does.
  const std::string address = url.substr(7, url.find('/', 7) - 7);
  httplib::Client client("127.0.0.1", std::stoi(address.substr(address.rfind(':') + 1)));
  client.set_default_headers({{"Host", address}});
  auto answer = client.Post("/ipc/plugin:process%7Crestart", {{"x-talvo-token", url.substr(url.find("token=") + 6)}},
                            "{}", "application/json");
  // The reply must reach the caller before the program ends, so a restart that dropped the
  // connection would fail here.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "null");
  int status = 0;
  // Returns only once the first process has ended. A program that replaced itself in place would
  // keep its process number and never get past this line.
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The program that takes its place prints an address of its own.
  const std::string next = address_line(1);
  // The host name is 26 characters from a to z and 2 to 7.
  EXPECT_TRUE(std::regex_search(next, std::regex(R"(^http://[a-z2-7]{26}\.localhost:\d+/\?token=)"))) << next;
  EXPECT_FALSE(next.starts_with("http://" + address + "/")) << next;
  // The temporary HOME belongs to this case alone, so the search finds the successor and no other
  // running copy.
  const auto successors = processes_with_home(home.path());
  ASSERT_EQ(successors.size(), 1u);
  const int successor = successors.front();
  ::kill(successor, SIGTERM);
  // The successor is not a child of the test, so waitpid cannot wait for it. Signal 0 sends
  // nothing and only asks whether the process still exists.
  wait_until([&] { return ::kill(successor, 0) != 0; }, std::chrono::seconds(60));
}

// Calls from other origins or windows are refused by the channel itself.
TEST(ShellServicesChannel, AdmitsOnlyTheProgramsOwnPageInWindowMain) {
  StateManager states;
  Dispatcher dispatcher(states, AsyncRuntime::shared(), command_table());
  CommandChannel channel(dispatcher);
  // The operations must be installed before the first call, or route() would have no service to
  // hand them to.
  install_shell_services(channel);
  auto call = [&](const std::string& name, const CallOrigin& origin, Json payload = Json::object()) {
    // The callback refers to this local promise, and waiting on its future keeps the function from
    // returning before the answer is in. It also turns a reply from another thread into a plain
    // return value.
    std::promise<CommandAnswer> answer;
    CommandCall c;
    c.name = name;
    c.payload = std::move(payload);
    EXPECT_TRUE(channel.route(
        std::move(c), [&](CommandAnswer a) { answer.set_value(std::move(a)); }, origin));
    return answer.get_future().get();
  };
  EXPECT_EQ(call("plugin:app|name", {"main", "talvo://localhost"}).body, "\"Talvo\"");
  // The desktop window hands over the path as the page wrote it, encoded or not.
  EXPECT_EQ(call("plugin%3Aapp%7Cname", {"main", "talvo://localhost"}).body, "\"Talvo\"");
  // Each entry spoils one thing: the case of the label, then the origin with a foreign site, then
  // the origin with a loopback address.
  for (const CallOrigin& other : {CallOrigin{"Main", "talvo://localhost"}, CallOrigin{"main", "https://evil.test"},
                                  CallOrigin{"main", "http://127.0.0.1:1"}}) {
    const auto refused = call("plugin:app|name", other);
    EXPECT_EQ(refused.kind, CommandAnswer::Kind::Rejected);
    EXPECT_EQ(refused.body, "plugin:app|name not allowed: no permission of this window grants it");
    EXPECT_EQ(refused.code, "not_allowed");
  }

  SKIP_WITHOUT_TEST_SEAMS();  // what follows needs them
  TempDir dir;
  // The channel runs inside the test process, so the variable naming this file is set here and
  // removed right after the one call that needs it.
  write_file(dir.path() / "answers", "\"" + (dir.path() / "picked.mov").string() + "\"\n");
  ::setenv("TALVO_TEST_DIALOG_ANSWERS", (dir.path() / "answers").c_str(), 1);
  const auto picked = call("plugin:dialog|open", {"main", "talvo://localhost"});
  ::unsetenv("TALVO_TEST_DIALOG_ANSWERS");
  EXPECT_EQ(picked.body, "\"" + (dir.path() / "picked.mov").string() + "\"");
  // Choosing a file in the open dialog hands it out for reading only; the same path stays closed
  // for writing.
  EXPECT_TRUE(PickedPaths::shared().handed_out(dir.path() / "picked.mov", PickedFor::Reading));
  EXPECT_FALSE(PickedPaths::shared().handed_out(dir.path() / "picked.mov", PickedFor::Writing));
}

}  // namespace
}  // namespace talvo::testing
