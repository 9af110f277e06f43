// Thin layer over ICU's C API for the cover text: code point strings from
// UTF-8, their UTF-16 copies that remember where each code point lies,
// owners for ICU's objects, and ICU errors as exceptions.
//
// ICU's break iterators and bidi objects are opened per call and never
// shared, so everything here may be used from any thread.
#pragma once

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace owlore {

class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The code points of UTF-8 text, malformed bytes dropped. The cover text is
// broken into lines and laid out as code points.
std::u32string decode_code_points(std::string_view utf8);

// Throws TextError naming `what` and ICU's error when `status` is a failure.
void check_icu(UErrorCode status, const char* what);

// A code point string as the UTF-16 that ICU reads. Offsets and indices
// convert between the two: our text is counted in code points, ICU's in
// UTF-16 units.
class Utf16Text {
 public:
  explicit Utf16Text(std::u32string_view text);

  const UChar* data() const { return units_.data(); }
  std::int32_t length() const { return static_cast<std::int32_t>(units_.size()); }
  // The index of the code point that starts at UTF-16 offset `unit`; the
  // number of code points for the end of the text.
  std::size_t index(std::int32_t unit) const { return index_.at(static_cast<std::size_t>(unit)); }

 private:
  std::u16string units_;
  std::vector<std::size_t> index_;
};

struct BreakIteratorClose {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using BreakIteratorPtr = std::unique_ptr<UBreakIterator, BreakIteratorClose>;

// A break iterator of `type` over `text`, which must outlive it. Throws TextError.
BreakIteratorPtr open_break_iterator(UBreakIteratorType type, const Utf16Text& text);

struct BidiClose {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiClose>;

}  // namespace owlore
