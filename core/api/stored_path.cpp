/*
 * Converts paths to storable text and back: encoding copies whole UTF-8 characters and escapes
 * other bytes, while decoding touches only text that carries the prefix.
 */
#include "core/api/stored_path.h"

#include "core/base/text.h"

namespace owlore {

namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t valid_sequence(std::string_view text) {
  // The shortest prefix that sanitizing leaves unchanged is one character: for C3 A9, length 1
  // fails and 2 passes.
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const std::string_view piece = text.substr(0, length);
    if (sanitize_utf8(piece) == piece) return length;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string path_for_store(const std::string& path) {
  if (!path.starts_with(kStoredPathPrefix) && sanitize_utf8(path) == path) return path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kStoredPathPrefix);
  std::string_view rest = path;
  while (!rest.empty()) {
    // A literal "%" becomes "%25"; left bare, a name containing "%41" would come back as "A".
    const std::size_t length = rest.front() == '%' ? 0 : valid_sequence(rest);
    if (length > 0) {
      out.append(rest.substr(0, length));
      rest.remove_prefix(length);
    } else {
      // Unsigned, because a negative char shifted right would index before kHex.
      const auto byte = static_cast<unsigned char>(rest.front());
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::string path_from_store(const std::string& stored) {
  if (!stored.starts_with(kStoredPathPrefix)) return stored;
  std::string out;
  for (std::size_t i = kStoredPathPrefix.size(); i < stored.size(); ++i) {
    // A "%" without two hex digits after it, as in a trailing "%4", is copied unchanged.
    if (stored[i] == '%' && i + 2 < stored.size() && hex_value(stored[i + 1]) >= 0 && hex_value(stored[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(stored[i + 1]) * 16 + hex_value(stored[i + 2]));
      i += 2;
    } else {
      out += stored[i];
    }
  }
  return out;
}

}  // namespace owlore
