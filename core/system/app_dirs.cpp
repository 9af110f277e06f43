/*
 * Derives the program's paths from the running executable and the environment, and reads the
 * version text. The resource directory is the base for both the version file and the manual, while
 * the data directory depends on the user's environment. Nothing is cached or created here: each
 * call asks the system again.
 */
#include "core/system/app_dirs.h"

#include <cstdlib>
#include <system_error>

#include "core/base/text.h"
#include "core/system/files.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace owlore {

namespace {

// An empty HOME counts as unset; either way the data path then starts at the root directory.
std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

}  // namespace

std::filesystem::path resource_dir() {
#ifdef __APPLE__
  char buf[4096];
  uint32_t size = sizeof buf;
  // A nonzero return means the path did not fit into buf. The path may run through symbolic links,
  // hence canonical() below.
  if (_NSGetExecutablePath(buf, &size) == 0) {
    std::error_code ec;
    auto p = std::filesystem::canonical(buf, ec);
    if (!ec) return p.parent_path();
  }
#else
  std::error_code ec;
  // The kernel points this link at the executable itself, so a program started through a symbolic
  // link still finds its resources.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return std::filesystem::current_path();
}

std::filesystem::path data_dir_for(const std::string& app_name) {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / app_name;
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG asks that a relative value be ignored.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / app_name;
  return home_dir() / ".local" / "share" / app_name;
#endif
}

std::string get_app_version() { return read_app_version(resource_dir() / "version.txt"); }

std::string read_app_version(const std::filesystem::path& path) {
  // A directory opens as a stream but yields nothing, which would read as
  // an empty version.
  std::error_code ec;
  // With ec a failed query gives false instead of throwing, so it ends in the default like a
  // missing file.
  if (!std::filesystem::is_regular_file(path, ec)) return "1.0.0";
  std::string text;
  try {
    text = read_whole_file(path);
  } catch (const std::system_error&) {
    return "1.0.0";
  }
  if (sanitize_utf8(text) != text) return "1.0.0";  // not valid UTF-8
  return std::string(trim(text));
}

std::filesystem::path manual_path() { return resource_dir() / "Assets" / "OwLore User Manual.pdf"; }

}  // namespace owlore
