/*
 * Walks from the requested path through its symbolic links, one per turn of a loop, until it meets
 * a regular file or a name where nothing exists, and returns that path. Each refusal names the
 * path first asked for, not the one where the walk stopped.
 */
#include "core/system/export_target.h"

#include <string>

#include "core/system/i18n.h"

namespace owlore {

namespace {

// The kernel's own limit on links followed in one path lookup.
constexpr int kMaxLinksFollowed = 40;

}  // namespace

std::filesystem::path resolve_export_target(const std::filesystem::path& requested) {
  namespace fs = std::filesystem;
  fs::path target = requested;
  for (int followed = 0;; ++followed) {
    std::error_code ec;
    // Looks at the link itself; status() would follow it and hide where a dangling link leads.
    const fs::file_status status = fs::symlink_status(target, ec);
    switch (status.type()) {
      case fs::file_type::not_found:
      case fs::file_type::regular:
        return target;
      case fs::file_type::symlink: {
        // The count starts at 0, so 40 links are followed and the 41st is refused.
        if (followed == kMaxLinksFollowed) {
          throw ExportTargetError(requested, _("its symbolic links go round in a circle"));
        }
        const fs::path link = fs::read_symlink(target, ec);
        if (ec) throw ExportTargetError(requested, ec.message());
        // A relative link counts from the directory holding it: /a/b leading to ../c becomes
        // /a/../c.
        target = link.is_absolute() ? link : target.parent_path() / link;
        break;
      }
      case fs::file_type::directory:
        throw ExportTargetError(requested, _("it is a folder, not a file"));
      case fs::file_type::none:
        throw ExportTargetError(requested, ec.message());
      default:
        throw ExportTargetError(requested, _("it is a device or other special file, not a regular file"));
    }
  }
}

}  // namespace owlore
