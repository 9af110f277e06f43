#include "core/image/icu_support.h"

#include "core/base/text.h"

namespace owlore {

std::u32string decode_code_points(std::string_view utf8) {
  const std::string clean = sanitize_utf8(utf8);
  std::u32string out;
  out.reserve(clean.size());
  for (std::size_t pos = 0; pos < clean.size();) out.push_back(next_code_point(clean, pos));
  return out;
}

void check_icu(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw TextError(std::string(what) + ": " + u_errorName(status));
}

Utf16Text::Utf16Text(std::u32string_view text) {
  units_.reserve(text.size());
  index_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    index_.push_back(i);
    if (c > 0xFFFF && c <= 0x10FFFF) {
      units_.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units_.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      index_.push_back(i);  // the second half of the pair belongs to the same code point
    } else {
      // Lone surrogates and values past U+10FFFF cannot come from sanitised
      // UTF-8; anything else stands for itself.
      units_.push_back(c > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(c));
    }
  }
  index_.push_back(text.size());
}

BreakIteratorPtr open_break_iterator(UBreakIteratorType type, const Utf16Text& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the rules of the Unicode standard, with ICU's
  // dictionaries for the scripts written without spaces between words.
  BreakIteratorPtr it(ubrk_open(type, "", text.data(), text.length(), &status));
  check_icu(status, "cannot find breaks in the text");
  return it;
}

}  // namespace owlore
