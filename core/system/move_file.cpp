#include "core/system/move_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace owlore {

std::filesystem::path make_file_beside(const std::filesystem::path& target) {
  std::string pattern = target.string() + ".part-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    throw std::filesystem::filesystem_error("cannot create a file beside the target", target,
                                            std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
  return std::filesystem::path(buf.data());
}

void move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw std::filesystem::filesystem_error("cannot move", from, to, ec);

  const std::filesystem::path part = make_file_beside(to);
  try {
    std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(part, to);
  } catch (...) {
    std::filesystem::remove(part, ec);
    throw;
  }
  std::filesystem::remove(from, ec);
}

}  // namespace owlore
