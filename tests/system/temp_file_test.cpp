/*
 * Tests temporary files against the real file system: where they are made, when they vanish, and
 * what a sweep for dead runs may delete. Files normally sit in a directory per run, inside one per
 * user, inside the temporary directory; hence the chains of parent_path(). Tests that redirect
 * TMPDIR restore it before their expectations, because the whole process shares it. The sweep is
 * tried on real forked processes, which report their file names through pipes.
 */
#include "core/system/temp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <functional>
#include <vector>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace owlore {
namespace {

namespace fs = std::filesystem;

TEST(TempFileTest, CreatesEmptyDistinctFilesInTheTemporaryDirectoryBySuffix) {
  std::set<fs::path> paths;
  // The repeated ".aiff" matters: the set drops equal paths, so it reaches 4 only if one suffix
  // yields two different names.
  for (const char* suffix : {".aiff", ".wav", ".aiff", ""}) {
    const fs::path p = make_temp_file(suffix);
    EXPECT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), 0u);
    // In this run's own directory below the user's one in the temporary directory.
    EXPECT_EQ(p.parent_path(), temp_run_dir());
    EXPECT_EQ(p.parent_path().parent_path().parent_path(), fs::temp_directory_path());
    const std::string name = p.filename().string();
    // The size test must come first: with a name shorter than the suffix, the unsigned subtraction
    // would wrap and compare would throw.
    EXPECT_TRUE(name.size() >= std::string(suffix).size() &&
                name.compare(name.size() - std::string(suffix).size(), std::string::npos, suffix) == 0)
        << name;
    paths.insert(p);
  }
  EXPECT_EQ(paths.size(), 4u);
  for (const auto& p : paths) fs::remove(p);
}

TEST(TempFileTest, RemovesItsFileUnlessReleased) {
  fs::path kept, removed;
  {
    TempFile a(".wav");
    TempFile b(".wav");
    std::ofstream(a.path()) << "data";
    removed = a.path();
    kept = b.release();
    EXPECT_TRUE(b.path().empty());
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::exists(kept));
  {
    // Ownership passes from a bare path to adopted, then to moved. Both are destroyed at the end
    // of the block, after which the file must be gone.
    TempFile adopted(kept);
    TempFile moved(std::move(adopted));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFileTest, AFileAlreadyGoneIsNoFailure) {
  // Nothing is expected explicitly; the test passes if the destructor, finding no file, neither
  // throws nor crashes.
  TempFile a(".tmp");
  fs::remove(a.path());
}

TEST(TempFileTest, HonoursTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells set
  // from unset.
  const std::string saved = old ? old : "";
  const fs::path dir = fs::temp_directory_path() / "owlore-tmpdir-test";
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  const fs::path p = make_temp_file(".aiff");
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(p.parent_path().parent_path().parent_path(), dir);
  fs::remove_all(dir);
}

// Runs fn in a child process that then dies of SIGKILL, as a killed
// application does, and waits for it. fn writes what the parent needs to fd.
std::string in_killed_child(const std::function<void(int fd)>& fn) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // SIGKILL follows fn at once, so no destructor or exit handler of the child can clean up.
    fn(out[1]);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(out[1]);
  // Reading ends only when every write end is closed: the parent's just above, the child's by its
  // death. Draining before waitpid keeps a child with much output from blocking on a full pipe.
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return text;
}

void write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

TEST(TempFileTest, FilesOfAKilledRunAreRemovedAtTheNextStartAndLiveRunsKeepTheirs) {
  const fs::path mine = make_temp_file(".aiff");
  // A killed run: its play files were never removed.
  const std::string killed = in_killed_child([](int fd) {
    for (int i = 0; i < 3; ++i) write_line(fd, make_temp_file(".aiff").string());
  });
  std::istringstream lines(killed);
  std::vector<fs::path> left;
  for (std::string line; std::getline(lines, line);) left.push_back(line);
  ASSERT_EQ(left.size(), 3u);
  for (const auto& p : left) EXPECT_TRUE(fs::exists(p));
  const fs::path killed_dir = left.front().parent_path();
  // The parent already had a run directory before the fork, so the child must not go on using the
  // inherited one.
  EXPECT_NE(killed_dir, temp_run_dir());

  // A live run of another process, which stays until it is told to end.
  int hold[2];
  int report[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t live = ::fork();
  if (live == 0) {
    ::close(hold[1]);
    write_line(report[1], make_temp_file(".wav").string());
    char c;
    // No byte is ever sent: the read returns 0 once the parent closes hold[1]. The child closed
    // its own copy first, or it would wait forever.
    [[maybe_unused]] const ssize_t n = ::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  ::close(report[1]);
  char buf[512];
  // Blocks until the child's file exists. The name and newline come from a single write; "a.wav\n"
  // gives n = 6, and n - 1 drops the newline.
  const ssize_t n = ::read(report[0], buf, sizeof buf);
  ASSERT_GT(n, 1);
  const fs::path live_file(std::string(buf, static_cast<std::size_t>(n) - 1));

  // A lower bound, since dead runs from outside this test may be swept too.
  EXPECT_GE(remove_stale_temp_files(), 1u);
  EXPECT_FALSE(fs::exists(killed_dir));
  EXPECT_TRUE(fs::exists(live_file));
  EXPECT_TRUE(fs::exists(mine));

  ::close(hold[1]);
  ::waitpid(live, nullptr, 0);
  ::close(report[0]);
  // The child has been reaped by now, so its run counts as dead.
  remove_stale_temp_files();
  EXPECT_FALSE(fs::exists(live_file.parent_path()));
  EXPECT_TRUE(fs::exists(mine));
  fs::remove(mine);
}

TEST(TempFileTest, AUserDirectoryThatIsNotPrivateIsNotUsedForOthersToClean) {
  const fs::path root = fs::temp_directory_path() / "owlore-shared-root";
  fs::create_directories(root);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", root.c_str(), 1);
  const fs::path user = root / ("owlore-" + std::to_string(::getuid()));
  fs::create_directory(user);
  fs::permissions(user, fs::perms::all);  // writable by anyone: not ours to trust
  const fs::path p = make_temp_file(".raw");
  // Must run while TMPDIR still points at root.
  const std::size_t removed = remove_stale_temp_files();
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_NE(p.parent_path().parent_path(), user);
  // The run directory now sits directly in root, without the user level.
  EXPECT_EQ(p.parent_path().parent_path(), root);
  EXPECT_EQ(removed, 0u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace owlore
