// The failure of the EPUB reader.
#pragma once

#include <stdexcept>
#include <string>

namespace owlore {

// Thrown by the EPUB reader when a publication, or a part of it that the
// caller asked for, cannot be read. what() says what went wrong in words fit
// for the "EPUB Parse Error: ..." line.
class EpubError : public std::runtime_error {
 public:
  // not_an_archive: the file is no zip archive at all, so it cannot be an
  // EPUB; damaged: anything else.
  enum class Kind { damaged, not_an_archive };

  explicit EpubError(const std::string& message, Kind kind = Kind::damaged)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace owlore
