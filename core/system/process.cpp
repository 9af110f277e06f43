#include "core/system/process.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>

extern char** environ;

namespace owlore {

namespace {

void ignore_sigpipe_once() {
  // A child that exits before reading its standard input must not kill us.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Starts the executable at `file` with args in a child whose standard input is
// stdin_fd (or /dev/null when it is -1) and whose output goes to out_fd and
// err_fd where they are not -1. Returns the pid, or the errno of the failure.
//
// The child is told to end with us: on Linux it gets SIGTERM when the thread
// that started it ends, which for us is never before the process is waited
// for, and so at the latest when the application dies, even of SIGKILL. An
// orphaned converter or player would otherwise run on for minutes.
//
// Between fork and exec the child makes system calls only: another thread
// may have held the allocator's lock at the fork.
// A conversing child is left out: it may be started by a short-lived thread
// and outlive it, and it ends by itself when our end of its input closes,
// which the kernel does when we die.
//
// A conversing child also ignores SIGINT, set here so that the disposition
// crosses exec: Ctrl+C reaches the whole foreground group, and a child
// still starting up when it came would die of it before it could say so
// itself.
std::pair<pid_t, int> spawn_child(const char* file, char* const args[], int stdin_fd, int out_fd, int err_fd,
                                  bool conversing) {
  const bool end_with_thread = !conversing;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  [[maybe_unused]] const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {-1, e};
  }
  if (pid == 0) {
#ifdef __linux__
    if (end_with_thread) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The parent may have died before the request took effect.
      if (::getppid() != parent) ::_exit(127);
    }
#endif
    ::signal(SIGPIPE, SIG_DFL);
    if (conversing) ::signal(SIGINT, SIG_IGN);
    int in = stdin_fd;
    if (in < 0) in = ::open("/dev/null", O_RDONLY);
    bool ok = in >= 0 && ::dup2(in, STDIN_FILENO) >= 0;
    if (ok && out_fd >= 0) ok = ::dup2(out_fd, STDOUT_FILENO) >= 0;
    if (ok && err_fd >= 0) ok = ::dup2(err_fd, STDERR_FILENO) >= 0;
    if (ok) ::execve(file, args, environ);
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, child_errno};
  }
  return {pid, 0};
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process Process::start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw ProcessError("empty command");
  ignore_sigpipe_once();

  // Pipes are close-on-exec so that children started by other threads at the
  // same time never inherit them; dup2 in the child clears the flag.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  const bool feeds_stdin = options.stdin_text || options.conversation;
  if ((feeds_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.conversation && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.capture_output && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0))) {
    const int e = errno;
    close_all();
    throw ProcessError(std::string("cannot create pipe: ") + std::strerror(e));
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const std::optional<std::string> file = find_on_path(argv[0]);
  if (!file) {
    close_all();
    throw ProcessError("cannot start " + argv[0] + ": " + std::strerror(ENOENT));
  }
  const auto [pid, error] = spawn_child(file->c_str(), args.data(), feeds_stdin ? in_pipe[0] : -1,
                                        options.capture_output || options.conversation ? out_pipe[1] : -1,
                                        options.capture_output ? err_pipe[1] : -1, options.conversation);
  if (pid < 0) {
    close_all();
    throw ProcessError("cannot start " + argv[0] + ": " + std::strerror(error));
  }

  Process p;
  p.pid_ = pid;
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  p.stdin_fd_ = in_pipe[1];
  p.out_fd_ = out_pipe[0];
  p.err_fd_ = err_pipe[0];
  if (options.conversation) return p;
  p.stdin_text_ = options.stdin_text;
  if (p.stdin_fd_ >= 0 && p.stdin_text_->empty()) close_fd(p.stdin_fd_);
  // A blocking write of a large text would wait for the child to read it,
  // while the child may itself wait for us to drain a full output pipe.
  if (p.stdin_fd_ >= 0) ::fcntl(p.stdin_fd_, F_SETFL, ::fcntl(p.stdin_fd_, F_GETFL) | O_NONBLOCK);
  return p;
}

ProcessResult Process::run(const std::vector<std::string>& argv, const ProcessOptions& options,
                           const CancelToken& cancel) {
  cancel.throw_if_cancelled();
  Process process = start(argv, options);
  {
    // Declared after the process, so it is gone before the process is.
    const std::stop_callback stop(cancel.stop_token(), [&process] { process.terminate(); });
    ProcessResult result = process.wait();
    if (!cancel.cancelled()) return result;
  }
  throw Cancelled();
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      stdin_fd_(other.stdin_fd_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      stdin_text_(std::move(other.stdin_text_)),
      reap_mutex_(std::move(other.reap_mutex_)),
      reaped_(other.reaped_.load()),
      status_(other.status_) {
  other.pid_ = -1;
  other.stdin_fd_ = other.out_fd_ = other.err_fd_ = -1;
  other.reaped_ = true;
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    terminate();
    wait();
  }
  close_fd(stdin_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

bool Process::poll() {
  if (reaped_) return true;
  std::lock_guard lock(*reap_mutex_);
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    reaped_ = true;
  } else if (r < 0 && errno == ECHILD) {
    reaped_ = true;
  }
  return reaped_;
}

void Process::terminate() { _send(SIGTERM); }

void Process::kill() { _send(SIGKILL); }

void Process::_send(int signal_number) {
  // Until the child is reaped its pid cannot be reused, so the signal can
  // only reach our own child.
  if (pid_ <= 0 || reaped_) return;
  std::lock_guard lock(*reap_mutex_);
  if (!reaped_) ::kill(pid_, signal_number);
}

void Process::close_stdin() { close_fd(stdin_fd_); }

ProcessResult Process::wait() {
  ProcessResult result;
  // A conversation ends when its child sees the end of its input.
  if (!stdin_text_) close_fd(stdin_fd_);
  std::size_t written = 0;
  // Feed standard input and drain both outputs together, so that neither
  // side can block the other on a full pipe.
  while (stdin_fd_ >= 0 || out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (stdin_fd_ >= 0) fds[n++] = {stdin_fd_, POLLOUT, 0};
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == stdin_fd_) {
        const std::string& text = *stdin_text_;
        const ssize_t w = ::write(stdin_fd_, text.data() + written, text.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) written = text.size();
        if (written >= text.size()) close_fd(stdin_fd_);
        continue;
      }
      int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
      std::string& sink = &fd == &out_fd_ ? result.out : result.err;
      char buf[8192];
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    }
  }
  // Wait for the end without reaping, then reap under the lock: poll() on
  // another thread may have reaped the child already.
  if (!reap_mutex_) return result;  // moved from
  siginfo_t info{};
  while (!reaped_ && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(*reap_mutex_);
  if (!reaped_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    reaped_ = true;
  }
  result.exit_code = decode_status(status_);
  return result;
}

std::optional<std::string> find_on_path(const std::string& name) {
  gchar* found = g_find_program_in_path(name.c_str());
  if (!found) return std::nullopt;
  std::string path(found);
  g_free(found);
  return path;
}

}  // namespace owlore
