/*
 * Tries a plain rename first and falls back to copying only when that reports a cross-device link.
 */
#include "core/system/move_file.h"

#include <system_error>

#include "core/system/temp_file.h"

namespace owlore {

void move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw std::filesystem::filesystem_error("cannot move", from, to, ec);

  const std::filesystem::path part = make_file_beside(to);
  try {
    // make_file_beside has already created part, so without overwrite_existing the copy would
    // fail.
    std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(part, to);
  } catch (...) {
    // Taking ec keeps a failed removal from replacing the exception rethrown below.
    std::filesystem::remove(part, ec);
    throw;
  }
  std::filesystem::remove(from, ec);
}

}  // namespace owlore
