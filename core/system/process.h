// core/system: what the operating system gives every subsystem, each done
// one way: processes (this header) and calls in a forked child, the cancel
// token of long work, temporary files and files beside a target, reading
// and atomically saving whole files (files.h), the log line (log.h), moving
// files, the export target, and the resource and data directories with the
// version. It stands on core/base only.
//
// Running external commands: an argument vector, never a shell.
//
// A Process is owned by the thread that started it; poll() and terminate()
// may be called from another thread while the owner waits in wait().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/system/cancel.h"

namespace owlore {

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessOptions {
  bool capture_output = false;          // stdout and stderr read into ProcessResult
  std::optional<std::string> stdin_text;  // fed to standard input, then closed; else /dev/null
  // Standard input and output stay open pipes for a conversation with a
  // long-lived child (stdin_fd(), stdout_fd()); error output is inherited.
  // Such a child is ended by us, never by the terminal: it ignores the
  // interrupt (Ctrl+C) from its first instruction on.
  // Excludes stdin_text and capture_output.
  bool conversation = false;
};

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when the process was killed by a signal
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts argv[0], looked up on PATH when it has no slash. Throws
  // ProcessError when the command cannot be started.
  static Process start(const std::vector<std::string>& argv, const ProcessOptions& options = {});

  // Starts, feeds stdin, captures output if asked and waits: the common case.
  // A cancel terminates the command and throws Cancelled once it has ended,
  // so a long conversion stops as soon as the user asks.
  static ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                           const CancelToken& cancel = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  ~Process();  // terminates and reaps a process still running

  // True once the process has ended; never blocks.
  bool poll();
  // Sends SIGTERM; harmless after the process has ended.
  void terminate();
  // Sends SIGKILL, for a child that may hang and must end at once whatever
  // it does with SIGTERM; harmless after the process has ended.
  void kill();
  // Blocks until the process ends; collects captured output.
  ProcessResult wait();

  pid_t pid() const { return pid_; }
  // The pipes of a conversation; -1 otherwise. Blocking.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return out_fd_; }
  // Closes the child's standard input, which asks a conversing child to end.
  void close_stdin();

 private:
  Process() = default;
  void _send(int signal_number);
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<std::string> stdin_text_;
  // Reaping and signalling happen under reap_mutex_, so that a signal never
  // reaches a pid that has been reaped (and perhaps reused) meanwhile.
  std::unique_ptr<std::mutex> reap_mutex_ = std::make_unique<std::mutex>();
  std::atomic<bool> reaped_{false};
  int status_ = 0;  // guarded by reap_mutex_
};

// Full path of an executable found on PATH (GLib's search: a name holding a
// slash is taken as a path, made absolute), or nullopt.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace owlore
