// UTF-8 text helpers shared by the book reader, the speech engines and the export.
//
// Text is held as UTF-8 in std::string and scanned code point by code point.
// "Whitespace" is always the fixed set of 29 code points below; "blank" and
// "trim" everywhere in OwLore mean blank and trim with respect to this set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace owlore {

// U+0009..U+000D, U+001C..U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. Not U+200B, not U+FEFF.
constexpr bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at s[pos] and advances pos past it. The input is
// assumed to be valid UTF-8 (see sanitize_utf8); a malformed byte decodes as
// itself and advances by one, so the scan always makes progress.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends the UTF-8 encoding of c.
void append_utf8(std::string& out, char32_t c);

// Drops every byte that is not part of a well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::string sanitize_utf8(std::string_view s);

bool is_blank(std::string_view s);
std::string_view trim(std::string_view s);

// The Unicode simple lower-case mapping of every code point.
std::string to_lower(std::string_view s);

// Number of code points.
std::size_t code_point_count(std::string_view s);

}  // namespace owlore
