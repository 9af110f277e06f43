// core/base: what every subsystem stands on, and nothing else: the UTF-8
// text helpers (this header), sample-rate conversion (resample.h) and the
// protocol spoken between the speech engine and its worker processes
// (synth_protocol.h). It is the library owlore_base, which the speech worker
// links without the rest of the core, so nothing here includes anything
// outside core/base.
//
// UTF-8 text helpers shared by the book reader, the speech engines and the export.
//
// Text is held as UTF-8 in std::string and scanned code point by code point.
// "Whitespace" is always the fixed set of 29 code points below; "blank" and
// "trim" everywhere in OwLore mean blank and trim with respect to this set.
#pragma once

#include <cstddef>
#include <functional>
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

// Han, kana, and the punctuation and fullwidth forms written with them:
// scripts set without blanks between words, so a line end between two of
// them is no word gap. Hangul is not among them; Korean puts blanks between
// words.
constexpr bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Letters of the right-to-left scripts: Hebrew, Arabic, Syriac, Thaana, N'Ko
// and the others up to U+08FF, their presentation forms, and the
// right-to-left blocks of the supplementary planes.
constexpr bool is_rtl_letter(char32_t c) {
  if (c >= 0x0660 && c <= 0x0669) return false;  // Arabic-Indic digits take no side
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Whether most of the letters of the text that take a side belong to
// right-to-left scripts. Letters of other scripts are those of the ASCII and
// Latin ranges and everything else outside the right-to-left blocks that is
// not whitespace, punctuation or a digit.
bool is_mostly_right_to_left(std::string_view s);

// The letters is_mostly_right_to_left weighs, counted, so that a text read
// in pieces can be weighed as a whole.
struct SidedLetters {
  std::size_t right_to_left = 0;
  std::size_t other = 0;
  SidedLetters& operator+=(const SidedLetters& more) {
    right_to_left += more.right_to_left;
    other += more.other;
    return *this;
  }
  bool mostly_right_to_left() const { return right_to_left > other; }
};
SidedLetters count_sided_letters(std::string_view s);

// Whether c is a capital letter, by the Unicode case tables.
bool is_upper_case(char32_t c);
// Whether c is a small letter, by the Unicode case tables.
bool is_lower_case(char32_t c);

// next_code_point for a first byte of 0x80 or more.
char32_t next_code_point_beyond_ascii(std::string_view s, std::size_t& pos);

// Decodes the code point at s[pos] and advances pos past it. The input is
// assumed to be valid UTF-8 (see sanitize_utf8); a malformed byte decodes as
// itself and advances by one, so the scan always makes progress. Inline for
// its ASCII case: most text of most books is ASCII, and this is called for
// every character the reader handles.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  return next_code_point_beyond_ascii(s, pos);
}

// Appends the UTF-8 encoding of c.
void append_utf8(std::string& out, char32_t c);

// Drops every byte that is not part of a well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::string sanitize_utf8(std::string_view s);

// Whether c is a character that text may carry anywhere OwLore sends it:
// into XML 1.0 (the read-along book), MP4 tags, file names, WebVTT and a
// terminal. Not the controls (U+0000..U+001F but tab, line feed and carriage
// return; U+007F..U+009F), not the noncharacters (U+FDD0..U+FDEF and the
// last two code points of every plane, U+FFFE and U+FFFF among them), not a
// surrogate.
constexpr bool is_carried(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return (c & 0xFFFE) != 0xFFFE && c <= 0x10FFFF;
}

// Text from outside (a book, a file name, an option) as everything
// downstream may trust it: well-formed UTF-8 (as sanitize_utf8) holding only
// characters that is_carried accepts. A control that separates (vertical
// tab, form feed, the information separators U+001C..U+001F) becomes a
// blank, so that the words on both sides stay apart; the next line
// character U+0085 becomes a line feed; every other character that is not
// carried is dropped. Applied once, where text enters.
std::string clean_text(std::string_view s);

// Whether clean_text would give s back unchanged.
bool is_clean_text(std::string_view s);

// Text for a terminal: every control (as is_carried judges, tab and line
// ends included) shown as a visible escape such as "\x1B", so that text
// from a book can never move the cursor, change colours or retitle the
// terminal. Bytes that are not UTF-8 are shown the same way.
std::string visible_controls(std::string_view s);

bool is_blank(std::string_view s);
std::string_view trim(std::string_view s);
// s trimmed, with every run of whitespace inside it made one U+0020: a
// title or author as it is shown, tagged and put in a file name.
std::string collapse_whitespace(std::string_view s);

// The Unicode simple lower-case mapping of every code point.
std::string to_lower(std::string_view s);

// Number of code points.
std::size_t code_point_count(std::string_view s);

// Speech text (core/metadata/readings.h): a base for which the book gives a
// reading travels as U+FFF9 base U+FFFA reading U+FFFB, Unicode's
// interlinear annotation characters.
inline constexpr std::string_view kAnnotationAnchor = "\xEF\xBF\xB9";
inline constexpr std::string_view kAnnotationSeparator = "\xEF\xBF\xBA";
inline constexpr std::string_view kAnnotationTerminator = "\xEF\xBF\xBB";

// Walks a speech text in order: plain(run) for each run outside annotations,
// annotated(base, reading) for each annotation. An anchor that no separator
// and terminator follow is plain text.
void for_each_annotation(std::string_view text, const std::function<void(std::string_view run)>& plain,
                         const std::function<void(std::string_view base, std::string_view reading)>& annotated);

// A speech text with every annotation replaced by its base: the text as
// the book shows it.
std::string without_readings(std::string_view text);

}  // namespace owlore
