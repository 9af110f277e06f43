#include "core/system/temp_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace owlore {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunPrefix = "run-";

fs::path temp_root() {
  try {
    return fs::temp_directory_path();
  } catch (const fs::filesystem_error&) {
    return "/tmp";
  }
}

// "<tmp>/owlore-<uid>", when it is a directory of this user that nobody else
// can write; empty otherwise (another user may have made the name first).
fs::path user_dir(const fs::path& root) {
  const fs::path dir = root / ("owlore-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 022) != 0) {
    return {};
  }
  return dir;
}

std::system_error system_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// The run locks its directory itself, so that the directory holds nothing
// but temporary files. The lock stays held for the life of the process: the
// descriptor is never closed, and close-on-exec keeps children from holding
// it after we end.
fs::path make_run_dir(const fs::path& root) {
  const fs::path base = user_dir(root);
  const fs::path parent = base.empty() ? root : base;
  std::string pattern =
      (parent / (std::string(base.empty() ? "owlore-run-" : kRunPrefix) + std::to_string(::getpid()) + "-XXXXXX"))
          .string();
  if (!::mkdtemp(pattern.data())) {
    // Another run may have removed the user's directory, found empty, just
    // before we made ours in it: once more, with the directory made anew.
    if (errno != ENOENT || user_dir(root).empty() || !::mkdtemp(pattern.data())) {
      throw system_error("cannot create a temporary directory");
    }
  }
  const fs::path dir = pattern;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) throw system_error("cannot lock a temporary directory");
  return dir;
}

// Whether the run that made dir has ended: its process is gone and nobody
// holds its lock. The process is asked first because a run that is just
// being made has its directory a moment before it holds the lock.
bool run_has_ended(const fs::path& dir) {
  const std::string name = dir.filename().string();
  const std::string_view digits = std::string_view(name).substr(kRunPrefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || pid <= 0) return false;
  if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

std::mutex run_dirs_mutex;
// Per temporary directory: the process that made its run directory, and the
// directory. A forked child is a run of its own and makes its own.
struct RunDir {
  pid_t owner;
  fs::path dir;
};
std::map<fs::path, RunDir>* run_dirs = new std::map<fs::path, RunDir>;  // guarded by run_dirs_mutex

// At exit, the run directories this process made go, with what they still
// hold, and so does the user's directory when nothing else is left in it: a
// run that ends normally leaves nothing in the temporary directory.
void remove_own_run_dirs() {
  std::lock_guard lock(run_dirs_mutex);
  for (const auto& [root, run] : *run_dirs) {
    if (run.owner != ::getpid()) continue;
    std::error_code ec;
    fs::remove_all(run.dir, ec);
    ::rmdir(run.dir.parent_path().c_str());  // only when empty
  }
  run_dirs->clear();
}

}  // namespace

fs::path temp_run_dir() {
  const fs::path root = temp_root();
  std::lock_guard lock(run_dirs_mutex);
  auto it = run_dirs->find(root);
  if (it != run_dirs->end()) {
    struct stat st {};
    // Someone may have emptied the temporary directory under us.
    if (it->second.owner == ::getpid() && ::stat(it->second.dir.c_str(), &st) == 0) return it->second.dir;
    run_dirs->erase(it);
  }
  const fs::path dir = make_run_dir(root);
  run_dirs->emplace(root, RunDir{::getpid(), dir});
  static const bool removed_at_exit = std::atexit(remove_own_run_dirs) == 0;
  (void)removed_at_exit;
  return dir;
}

std::size_t remove_stale_temp_files() {
  const fs::path base = user_dir(temp_root());
  if (base.empty()) return 0;
  fs::path own;
  {
    std::lock_guard lock(run_dirs_mutex);
    if (auto it = run_dirs->find(temp_root()); it != run_dirs->end() && it->second.owner == ::getpid()) {
      own = it->second.dir;
    }
  }
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    std::error_code type_ec;
    if (dir == own || !dir.filename().string().starts_with(kRunPrefix) || !it->is_directory(type_ec) ||
        it->is_symlink(type_ec)) {
      continue;
    }
    if (!run_has_ended(dir)) continue;
    std::error_code remove_ec;
    fs::remove_all(dir, remove_ec);
    if (!remove_ec) ++removed;
  }
  // Nothing of any run left: the user's directory goes too (rmdir leaves a
  // directory that is not empty).
  if (own.empty()) ::rmdir(base.c_str());
  return removed;
}

fs::path make_temp_file(const std::string& suffix) {
  std::string pattern = (temp_run_dir() / "owlore-XXXXXX").string() + suffix;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw system_error("cannot create temporary file");
  ::close(fd);
  return fs::path(buf.data());
}

fs::path make_file_beside(const fs::path& target, std::string_view infix) {
  std::string pattern = target.string() + std::string(infix) + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    throw fs::filesystem_error("cannot create a file beside the target", target,
                               std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
  return fs::path(buf.data());
}

TempFile::~TempFile() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}

fs::path TempFile::release() {
  auto p = std::move(path_);
  path_.clear();
  return p;
}

}  // namespace owlore
