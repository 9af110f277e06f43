// Where an export may write: a regular file, or a path where nothing is yet.
//
// The audiobook is renamed over its target when it is done, which would
// replace a device node, a named pipe or a link with a regular file (as root,
// /dev/null). The target is therefore checked, and a symbolic link is
// followed, before any work starts. Pure apart from reading the file system;
// any thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/system/i18n.h"

namespace owlore {

// What the user is told when a target is refused: what() is the sentence
// "Cannot write PATH: REASON.", reason() the part after the colon.
class ExportTargetError : public std::runtime_error {
 public:
  ExportTargetError(const std::filesystem::path& path, const std::string& reason)
      : std::runtime_error(format_text(_("Cannot write %s: %s."), path.c_str(), reason.c_str())), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The path to write for the requested target: the target itself, or the file
// its symbolic links lead to (which may not exist yet). Throws
// ExportTargetError when that is a directory, a device or another special
// file, or when the links go round in a circle.
std::filesystem::path resolve_export_target(const std::filesystem::path& requested);

}  // namespace owlore
