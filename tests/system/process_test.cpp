#include "core/system/process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <iterator>
#include <fstream>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace owlore {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTest, CapturesStdoutAndStderrSeparately) {
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run({"sh", "-c", "printf 'out\\n'; printf 'err' >&2"}, options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err");
}

TEST(ProcessTest, ArgumentsAreNeverInterpretedByAShell) {
  ProcessOptions options;
  options.capture_output = true;
  const std::vector<std::string> tricky = {"-n", "$(echo no)", "a b", "'\"", ";", ""};
  std::vector<std::string> argv = {"printf", "%s|"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(Process::run(argv, options).out, "-n|$(echo no)|a b|'\"|;||");
}

TEST(ProcessTest, FeedsStandardInput) {
  struct Case {
    std::string input;
  };
  // The large case exceeds any pipe buffer both ways: feeding and draining
  // must interleave or the two processes wait for each other forever.
  const std::vector<Case> cases = {{""}, {"-v hello\nworld"}, {std::string(3 << 20, 'x') + "end"}};
  for (const Case& c : cases) {
    ProcessOptions options;
    options.capture_output = true;
    options.stdin_text = c.input;
    const ProcessResult r = Process::run({"cat"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), c.input.size());
    EXPECT_TRUE(r.out == c.input);
  }
}

TEST(ProcessTest, StandardInputIsEmptyWithoutText) {
  ProcessOptions options;
  options.capture_output = true;
  EXPECT_EQ(Process::run({"cat"}, options).out, "");
}

TEST(ProcessTest, ChildThatIgnoresItsInputDoesNotHurtUs) {
  ProcessOptions options;
  options.stdin_text = std::string(1 << 20, 'x');
  EXPECT_EQ(Process::run({"true"}, options).exit_code, 0);
}

TEST(ProcessTest, ReportsExitStatus) {
  const std::vector<std::pair<std::string, int>> cases = {{"exit 0", 0}, {"exit 1", 1}, {"exit 77", 77},
                                                          {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& [script, code] : cases) {
    EXPECT_EQ(Process::run({"sh", "-c", script}).exit_code, code) << script;
  }
}

TEST(ProcessTest, MissingCommandThrows) {
  EXPECT_THROW(Process::run({"owlore-no-such-command-here"}), ProcessError);
  EXPECT_THROW(Process::run({"/nonexistent/dir/cmd"}), ProcessError);
  EXPECT_THROW(Process::run({}), ProcessError);
}

// A conversion that runs for minutes must stop when the user cancels, and
// the caller must learn that it was stopped rather than read a failure.
TEST(ProcessTest, RunEndsItsCommandOnCancelAndThrowsCancelled) {
  struct Case {
    const char* name;
    int cancel_after_ms;  // -1: cancelled before the start
  };
  for (const Case c : {Case{"cancelled while it runs", 200}, Case{"cancelled before the start", -1}}) {
    const CancelToken cancel = CancelToken::make();
    if (c.cancel_after_ms < 0) cancel.cancel();
    std::thread canceller([&] {
      if (c.cancel_after_ms >= 0 && !cancel.wait_for(std::chrono::milliseconds(c.cancel_after_ms))) cancel.cancel();
    });
    const auto begin = std::chrono::steady_clock::now();
    ProcessOptions options;
    options.capture_output = true;
    EXPECT_THROW(Process::run({"sleep", "30"}, options, cancel), Cancelled) << c.name;
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << c.name;
  }
  // A token that nobody cancels changes nothing.
  EXPECT_EQ(Process::run({"sh", "-c", "exit 3"}, {}, CancelToken::make()).exit_code, 3);
}

TEST(ProcessTest, PollDoesNotBlockAndTerminateEndsASleepingProcess) {
  const auto begin = std::chrono::steady_clock::now();
  Process p = Process::start({"sleep", "30"});
  EXPECT_FALSE(p.poll());
  p.terminate();
  const auto deadline = begin + 10s;
  while (!p.poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(p.poll());
  EXPECT_EQ(p.wait().exit_code, 128 + SIGTERM);
  p.terminate();  // harmless once it has ended
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST(ProcessTest, PollAndTerminateFromAnotherThreadWhileTheOwnerWaits) {
  for (int round = 0; round < 5; ++round) {
    Process p = Process::start({"sleep", "30"});
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      // Whichever side reaps the child, the status is the same and the
      // signal never goes astray.
      while (!p.poll()) p.terminate();
      p.terminate();
    });
    EXPECT_EQ(p.wait().exit_code, 128 + SIGTERM);
    stopper.join();
    EXPECT_TRUE(p.poll());
  }
}

TEST(ProcessTest, DestructorEndsARunningProcess) {
  pid_t pid = -1;
  {
    Process p = Process::start({"sleep", "30"});
    pid = p.pid();
  }
  // Reaped: the pid no longer names our child.
  EXPECT_EQ(::kill(pid, 0), -1);
}

// Ctrl+C reaches every process of the terminal's foreground group. A
// conversing child is ours to end, and is hit at once, before it has run a
// line of its own; a one-off command dies of it as it would in the shell.
TEST(ProcessTest, OnlyAConversingChildOutlivesTheTerminalsInterrupt) {
  for (const bool conversing : {true, false}) {
    ProcessOptions options;
    options.conversation = conversing;
    // cat converses until its input closes; a one-off sleeps.
    Process p = Process::start(conversing ? std::vector<std::string>{"cat"} : std::vector<std::string>{"sleep", "30"},
                               options);
    ::kill(p.pid(), SIGINT);
    if (conversing) {
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(p.poll());
      p.close_stdin();
      EXPECT_EQ(p.wait().exit_code, 0);
    } else {
      EXPECT_EQ(p.wait().exit_code, 128 + SIGINT);
    }
  }
}

std::set<std::string> open_fds_of_self() {
  std::set<std::string> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.' && std::to_string(::dirfd(d)) != e->d_name) fds.insert(e->d_name);
    }
    ::closedir(d);
  }
  return fds;
}

TEST(ProcessTest, ConcurrentSpawnsLeakNoPipes) {
  const auto before = open_fds_of_self();
  // Each child lists its own descriptors. With pipes of other threads' spawns
  // leaking into it, it would see more than 0, 1, 2, what this program
  // inherited itself and the one ls opens (and readers waiting for end of
  // file on a leaked pipe would hang).
  std::vector<std::thread> threads;
  std::vector<std::string> failures(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures, &before] {
      for (int i = 0; i < 15; ++i) {
        ProcessOptions options;
        options.capture_output = true;
        options.stdin_text = "x";
        const ProcessResult r = Process::run({"ls", "/proc/self/fd"}, options);
        // ls opens one descriptor of its own to read the directory.
        const std::set<std::string> seen = [&] {
          std::set<std::string> s;
          std::size_t pos = 0;
          while (pos < r.out.size()) {
            auto end = r.out.find('\n', pos);
            if (end == std::string::npos) end = r.out.size();
            s.insert(r.out.substr(pos, end - pos));
            pos = end + 1;
          }
          return s;
        }();
        std::set<std::string> extra;
        for (const auto& fd : seen) {
          if (fd != "0" && fd != "1" && fd != "2" && !before.count(fd)) extra.insert(fd);
        }
        if (extra.size() != 1 || !seen.count("0") || !seen.count("1") || !seen.count("2")) {
          failures[static_cast<std::size_t>(t)] = r.out;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(open_fds_of_self(), before);
}

TEST(ProcessTest, FindsCommandsOnPath) {
  EXPECT_TRUE(find_on_path("sh").has_value());
  EXPECT_FALSE(find_on_path("owlore-no-such-command-here").has_value());
  EXPECT_EQ(find_on_path("/bin/sh"), std::optional<std::string>("/bin/sh"));
}

// Whether the process is gone or only a zombie nobody has reaped yet.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

TEST(ProcessTest, AHelperEndsWhenTheApplicationIsKilled) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t app = ::fork();
  if (app == 0) {
    ::close(out[0]);
    // Started from a thread of its own, as page calls and workers do; the
    // thread waits for it as every owner of a process does.
    std::thread([&] {
      Process helper = Process::start({"sleep", "60"});
      const std::string pid = std::to_string(helper.pid()) + "\n";
      [[maybe_unused]] const ssize_t n = ::write(out[1], pid.data(), pid.size());
      helper.wait();
    }).detach();
    ::sleep(60);
    ::_exit(0);
  }
  ::close(out[1]);
  char buf[32] = {};
  ASSERT_GT(::read(out[0], buf, sizeof buf - 1), 0);
  ::close(out[0]);
  const pid_t helper = static_cast<pid_t>(std::stol(buf));
  EXPECT_FALSE(has_ended(helper));
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = has_ended(helper);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  if (!ended) ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace owlore
