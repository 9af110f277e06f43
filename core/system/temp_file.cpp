#include "core/system/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace owlore {

std::filesystem::path make_temp_file(const std::string& suffix) {
  std::filesystem::path dir;
  try {
    dir = std::filesystem::temp_directory_path();
  } catch (const std::filesystem::filesystem_error&) {
    dir = "/tmp";
  }
  std::string pattern = (dir / "owlore-XXXXXX").string() + suffix;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create temporary file");
  ::close(fd);
  return std::filesystem::path(buf.data());
}

TempFile::~TempFile() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

std::filesystem::path TempFile::release() {
  auto p = std::move(path_);
  path_.clear();
  return p;
}

}  // namespace owlore
