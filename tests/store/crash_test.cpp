#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/sqlite_file.hpp"
#include "store/store_routines.hpp"
#include "support/temp_dir.hpp"

namespace talvo::testing {
namespace {

Node numbered_node(int i) {
  Node node;
  node.id = "node-" + std::to_string(i);
  node.project_id = "p";
  node.kind = "generation";
  node.title = std::string(200, 't');  // big enough that pages fill and the log grows
  node.input_node_ids = {"node-" + std::to_string(i - 1)};
  node.cost_usd = i / 100.0;
  node.duration_ms = i;
  node.status = "done";
  node.created_at = std::to_string(1000000 + i);
  return node;
}

// Writes rows until killed, reporting each number once its writes have returned.
[[noreturn]] void write_until_killed(const std::filesystem::path& dir, int report_fd) {
  auto db = open_database(dir);
  if (!db) _exit(2);
  for (int i = 0;; ++i) {
    {
      auto lock = db->lock();
      if (!insert_node_row(lock.connection(), numbered_node(i))) _exit(3);
      if (!write_setting(lock.connection(), "row-" + std::to_string(i), std::to_string(i))) _exit(4);
      if (!write_cache_entry(lock.connection(), "k", std::to_string(i))) _exit(5);
    }
    if (write(report_fd, &i, sizeof i) != sizeof i) _exit(6);
  }
}

TEST(StoreCrashTest, AKilledWriterLeavesAnIntactFileWithEveryAnsweredRow) {
  TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    write_until_killed(dir.path(), pipe_fds[1]);
  }
  close(pipe_fds[1]);
  int last = -1;
  while (last < 1500) {
    int n = 0;
    ASSERT_EQ(read(pipe_fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n)) << "writer stopped early";
    last = n;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Rows answered after our last read may still be in the pipe.
  int n = 0;
  while (read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) last = n;
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto reopened = open_database(dir.path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().display_text();
  SqliteFile file(dir.path() / "talvo.sqlite");
  EXPECT_EQ(file.value("PRAGMA integrity_check"), "ok");
  const long long answered = last + 1;
  EXPECT_GE(file.count("nodes"), answered);
  EXPECT_GE(file.count("settings"), answered);
  EXPECT_EQ(file.value("SELECT count(*) FROM nodes WHERE CAST(substr(id, 6) AS INTEGER) < " + std::to_string(answered)),
            std::to_string(answered));
  EXPECT_EQ(file.value("SELECT count(*) FROM settings WHERE CAST(value AS INTEGER) < " + std::to_string(answered)),
            std::to_string(answered));
  EXPECT_GE(std::stoll(*file.value("SELECT value FROM cache WHERE key = 'k'")), last);
  // Node rows read back whole.
  auto ids = file.rows("SELECT input_node_ids, cost_usd, duration_ms FROM nodes WHERE id = 'node-" +
                       std::to_string(last) + "'");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0][0], "[\"node-" + std::to_string(last - 1) + "\"]");
  EXPECT_EQ(ids[0][2], std::to_string(last));
}

}  // namespace
}  // namespace talvo::testing
