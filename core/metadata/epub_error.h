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
  explicit EpubError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace owlore
