#include "core/system/child_call.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "core/system/memory.h"

namespace owlore {

namespace {

// GCC names its sanitizers with macros, clang through __has_feature.
#if defined(__has_feature)
#define OWLORE_HAS_FEATURE(name) __has_feature(name)
#else
#define OWLORE_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || OWLORE_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || OWLORE_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// The sanitizers reserve terabytes of address space for their shadow
// memory; a limit on the address space would stop the child at once.
constexpr bool kLimitAddressSpace = !kAddressSanitizer && !kThreadSanitizer;

// The address space this process maps now, in bytes; 0 when unknown.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until size bytes are in or the writer is gone; how many came.
std::size_t read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

[[noreturn]] void run_child(int out, const std::function<std::string()>& work, const ChildLimits& limits,
                            std::size_t address_space) {
  const rlimit cpu{static_cast<rlim_t>(limits.cpu_time.count()), static_cast<rlim_t>(limits.cpu_time.count() + 5)};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (kLimitAddressSpace && address_space > 0) {
    const rlimit memory{address_space, address_space};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  keep_freed_memory();
  // _exit everywhere: the parent's atexit handlers, static destructors and
  // stdio buffers belong to the parent.
  try {
    const std::string result = work();
    // Its length first, so that the parent holds the result in one buffer
    // instead of growing one (and faulting in every size on the way).
    const std::uint64_t length = result.size();
    ::_exit(write_all(out, &length, sizeof length) && write_all(out, result.data(), result.size()) ? 0 : 2);
  } catch (...) {
    ::_exit(3);
  }
}

}  // namespace

bool forked_children_are_safe() { return !kAddressSanitizer; }

bool threads_in_children_are_safe() { return !kThreadSanitizer; }

ChildResult call_in_child(const std::function<std::string()>& work, const ChildLimits& limits) {
  ChildResult result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.failure = std::string("no pipe to a child: ") + std::strerror(errno);
    return result;
  }
  // A larger pipe hands a result of megabytes over in fewer turns.
  ::fcntl(pipe_fds[0], F_SETPIPE_SZ, 1 << 20);
  const std::size_t mapped = kLimitAddressSpace ? mapped_bytes() : 0;
  const std::size_t address_space = mapped > 0 ? mapped + limits.extra_memory : 0;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.failure = std::string("no child process: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    run_child(pipe_fds[1], work, limits, address_space);
  }
  ::close(pipe_fds[1]);
  // The result's length first, then the result read straight into one
  // buffer of that size; the child's word for its size is not trusted
  // beyond its limits, and anything after the result makes it no result.
  std::uint64_t length = 0;
  std::string output;
  bool whole = read_all(pipe_fds[0], &length, sizeof length) == sizeof length && length <= limits.extra_memory;
  if (whole) {
    output.resize(static_cast<std::size_t>(length));
    char more;
    whole = read_all(pipe_fds[0], output.data(), output.size()) == output.size() &&
            read_all(pipe_fds[0], &more, 1) == 0;
  }
  // Whatever else the child writes is read and dropped, so that it never
  // waits on a full pipe while this thread waits for it to end.
  char rest[1 << 12];
  while (read_all(pipe_fds[0], rest, sizeof rest) > 0) {
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole) {
    result.output = std::move(output);
  } else if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    result.failure = "it was stopped by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    result.failure = "it failed";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.failure = "its result was cut short";
  } else {
    result.failure = "it ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return result;
}

}  // namespace owlore
