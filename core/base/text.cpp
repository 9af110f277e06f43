#include "core/base/text.h"

#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif
#include <wctype.h>

#include <cstdint>

#include "core/base/byte_lanes.h"

namespace owlore {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[pos], or 0.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char32_t next_code_point_beyond_ascii(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t len = valid_sequence_length(s, pos);
  if (len == 0) {
    ++pos;
    return b0;
  }
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Copy ASCII runs wholesale: most book text is mostly ASCII.
    std::size_t run = pos;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    out.append(s.data() + pos, run - pos);
    pos = run;
    if (pos >= s.size()) break;
    const std::size_t len = valid_sequence_length(s, pos);
    if (len) out.append(s.data() + pos, len);
    pos += len ? len : 1;
  }
  return out;
}

namespace {

// What clean_text makes of a character that is not carried: a blank for the
// controls that separate, a line feed for U+0085, nothing for the rest.
std::string_view replacement_of(char32_t c) {
  if (c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1F)) return " ";
  if (c == 0x85) return "\n";
  return {};
}

// The length of the longest prefix of s[pos..] that clean_text keeps as it
// stands: printable ASCII, tab and line ends, eight bytes at a time.
std::size_t plain_ascii_run(std::string_view s, std::size_t pos) {
  const std::size_t start = pos;
  while (s.size() - pos >= 8) {
    const std::uint64_t word = lanes::load(s.data() + pos);
    const std::uint64_t stops = (word & lanes::kHigh) | lanes::equal(word, 0x7F) |
                                (lanes::below(word, 0x20) & ~lanes::equal(word, '\t') & ~lanes::equal(word, '\n') &
                                 ~lanes::equal(word, '\r'));
    if (stops != 0) return pos + lanes::first(stops) - start;
    pos += 8;
  }
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b >= 0x80 || b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) break;
    ++pos;
  }
  return pos - start;
}

// Walks s as clean_text reads it: kept(run) for each run that stays as it
// stands, changed(replacement) for each character or stray byte that does
// not, with what stands in its place (possibly nothing). Stops early when
// changed returns false.
template <typename Kept, typename Changed>
void walk_clean(std::string_view s, Kept&& kept, Changed&& changed) {
  std::size_t pos = 0;
  std::size_t run = 0;  // s[run, pos) stands as it is
  while (pos < s.size()) {
    pos += plain_ascii_run(s, pos);
    if (pos >= s.size()) break;
    const std::size_t len = valid_sequence_length(s, pos);
    std::string_view replacement;
    if (len != 0) {
      std::size_t at = pos;
      const char32_t c = next_code_point(s, at);
      if (is_carried(c)) {
        pos += len;
        continue;
      }
      replacement = replacement_of(c);
    }
    if (pos > run) kept(s.substr(run, pos - run));
    if (!changed(replacement)) return;
    pos += len != 0 ? len : 1;
    run = pos;
  }
  if (pos > run) kept(s.substr(run, pos - run));
}

}  // namespace

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  walk_clean(
      s, [&](std::string_view run) { out.append(run); },
      [&](std::string_view replacement) {
        out.append(replacement);
        return true;
      });
  return out;
}

bool is_clean_text(std::string_view s) {
  bool clean = true;
  walk_clean(
      s, [](std::string_view) {},
      [&](std::string_view) {
        clean = false;
        return false;
      });
  return clean;
}

std::string visible_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = valid_sequence_length(s, pos);
    std::size_t at = pos;
    const char32_t c = len != 0 ? next_code_point(s, at) : static_cast<unsigned char>(s[pos]);
    const bool shown = len != 0 && c >= 0x20 && is_carried(c);
    if (shown) {
      out.append(s.substr(pos, len));
      pos += len;
      continue;
    }
    // A byte that is no UTF-8 is shown as that byte; a control as its
    // code point.
    out += c > 0xFF ? "\\u" : "\\x";
    const int digits = c > 0xFFFF ? 6 : c > 0xFF ? 4 : 2;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    pos += len != 0 ? len : 1;
  }
  return out;
}

bool is_blank(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!is_whitespace(next_code_point(s, pos))) return false;
  }
  return true;
}

std::string collapse_whitespace(std::string_view s) {
  const std::string_view trimmed = trim(s);
  std::string out;
  out.reserve(trimmed.size());
  bool in_space = false;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const std::size_t start = pos;
    if (is_whitespace(next_code_point(trimmed, pos))) {
      in_space = true;
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    out.append(trimmed.substr(start, pos - start));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_whitespace(next_code_point(s, next))) break;
    begin = next;
  }
  // From the end backwards, a code point at a time, as long as each is
  // certain to be one that reading forwards would meet: an ASCII byte, or a
  // sequence read from a lead byte (which no earlier sequence can claim; a
  // damaged one claims a byte) or from begin to the end. Otherwise the
  // forward reading decides, from begin.
  std::size_t end = s.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_whitespace(last)) return s.substr(begin, end - begin);
      --end;
      continue;
    }
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    std::size_t pos = lead;
    const char32_t c = next_code_point(s, pos);
    if (pos != end) break;
    if (!is_whitespace(c)) return s.substr(begin, end - begin);
    end = lead;
  }
  std::size_t last_kept = begin;
  for (std::size_t pos = begin; pos < end;) {
    if (!is_whitespace(next_code_point(s, pos))) last_kept = pos;
  }
  return s.substr(begin, last_kept - begin);
}

namespace {

// The C.UTF-8 locale carries the Unicode character tables; it is looked up
// once and used explicitly, so the process locale does not matter.
locale_t utf8_locale() {
  static const locale_t utf8 = [] {
    // glibc has C.UTF-8 built in; macOS names its UTF-8 locales by language.
    locale_t found = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!found) found = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return found;
  }();
  return utf8;
}

}  // namespace

bool is_upper_case(char32_t c) {
  const locale_t utf8 = utf8_locale();
  return utf8 ? iswupper_l(static_cast<wint_t>(c), utf8) != 0 : (c >= 'A' && c <= 'Z');
}

bool is_lower_case(char32_t c) {
  const locale_t utf8 = utf8_locale();
  return utf8 ? iswlower_l(static_cast<wint_t>(c), utf8) != 0 : (c >= 'a' && c <= 'z');
}

bool is_mostly_right_to_left(std::string_view s) { return count_sided_letters(s).mostly_right_to_left(); }

SidedLetters count_sided_letters(std::string_view s) {
  const locale_t utf8 = utf8_locale();
  std::size_t rtl = 0;
  std::size_t other = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Eight ASCII characters at a time.
    if (s.size() - pos >= 8) {
      const std::uint64_t word = lanes::load(s.data() + pos);
      if ((word & lanes::kHigh) == 0) {
        other += lanes::count(lanes::within(word | lanes::repeat(0x20), 'a', 'z'));
        pos += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      other += ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') ? 1 : 0;
      ++pos;
      continue;
    }
    const char32_t c = next_code_point(s, pos);
    if (is_rtl_letter(c)) {
      ++rtl;
    } else if (c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                        : (utf8 && iswalpha_l(static_cast<wint_t>(c), utf8))) {
      ++other;
    }
  }
  return {rtl, other};
}

std::string to_lower(std::string_view s) {
  const locale_t utf8 = utf8_locale();
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++pos;
      continue;
    }
    const std::size_t begin = pos;
    const char32_t c = next_code_point(s, pos);
    if (pos - begin == 1 || !utf8) {
      out.append(s.data() + begin, pos - begin);  // a malformed byte or no case tables: kept as it is
      continue;
    }
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)));
  }
  return out;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

void for_each_annotation(std::string_view text, const std::function<void(std::string_view run)>& plain,
                         const std::function<void(std::string_view base, std::string_view reading)>& annotated) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t anchor = text.find(kAnnotationAnchor, pos);
    const std::size_t separator =
        anchor == std::string_view::npos ? anchor : text.find(kAnnotationSeparator, anchor + kAnnotationAnchor.size());
    const std::size_t terminator = separator == std::string_view::npos
                                       ? separator
                                       : text.find(kAnnotationTerminator, separator + kAnnotationSeparator.size());
    if (terminator == std::string_view::npos) break;
    if (anchor > pos) plain(text.substr(pos, anchor - pos));
    const std::size_t base = anchor + kAnnotationAnchor.size();
    const std::size_t reading = separator + kAnnotationSeparator.size();
    annotated(text.substr(base, separator - base), text.substr(reading, terminator - reading));
    pos = terminator + kAnnotationTerminator.size();
  }
  if (pos < text.size()) plain(text.substr(pos));
}

std::string without_readings(std::string_view text) {
  if (text.find(kAnnotationAnchor) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for_each_annotation(
      text, [&](std::string_view run) { out += run; }, [&](std::string_view base, std::string_view) { out += base; });
  return out;
}

}  // namespace owlore
