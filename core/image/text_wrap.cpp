#include "core/image/text_wrap.h"

#include <glib.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "core/base/text.h"
#include "core/image/icu_support.h"

namespace owlore {
namespace {

using Chunk = std::u32string;

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Character classes of the word splitter. A word character is a letter, a
// number or the underscore; a letter is a word character that is not a
// decimal digit.
bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_letter(char32_t c) {
  return is_word_char(c) && g_unichar_type(static_cast<gunichar>(c)) != G_UNICODE_DECIMAL_NUMBER;
}

bool is_word_punct(char32_t c) {
  return is_word_char(c) || c == U'!' || c == U'"' || c == U'\'' || c == U'&' || c == U'.' ||
         c == U',' || c == U'?';
}

bool is_ascii_space(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U' ';
}

// Tabs to spaces up to the next multiple of 8 columns (the column restarts
// after a line break), then every other ASCII whitespace character to a space.
std::u32string munge_whitespace(const std::u32string& s) {
  std::u32string out;
  std::size_t column = 0;
  for (char32_t c : s) {
    if (c == U'\t') {
      std::size_t n = 8 - column % 8;
      out.append(n, U' ');
      column += n;
    } else {
      column = (c == U'\n' || c == U'\r') ? 0 : column + 1;
      out.push_back(is_ascii_space(c) ? U' ' : c);
    }
  }
  return out;
}

// Splits munged text into runs of spaces, em-dashes ("--" and longer between
// words) and words; a word ends after a hyphen that joins two letters to two
// more letters (or to letter-hyphen-letter), so that "two-three" can break as
// "two-" / "three".
std::vector<Chunk> split_chunks(const std::u32string& s) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
  auto at = [&](std::ptrdiff_t i) -> char32_t { return (i >= 0 && i < n) ? s[i] : U'\0'; };
  auto letter_at = [&](std::ptrdiff_t i) { return i >= 0 && i < n && is_letter(s[i]); };
  // An em-dash starts at i: two or more hyphens followed by a word character.
  auto em_dash_at = [&](std::ptrdiff_t i) -> std::ptrdiff_t {
    std::ptrdiff_t j = i;
    while (at(j) == U'-') ++j;
    if (j - i >= 2 && j < n && is_word_char(s[j])) return j - i;
    return 0;
  };

  std::vector<Chunk> chunks;
  std::ptrdiff_t p = 0;
  while (p < n) {
    std::ptrdiff_t end = p;
    if (s[p] == U' ') {
      while (end < n && s[end] == U' ') ++end;
    } else if (p > 0 && is_word_punct(s[p - 1]) && em_dash_at(p) > 0) {
      end = p + em_dash_at(p);
    } else {
      for (std::ptrdiff_t e = p + 1;; ++e) {
        // A hyphen that may end the word: two letters before it, or
        // letter-hyphen-letter; a letter, an optional hyphen and a letter after it.
        bool hyphen_break =
            at(e) == U'-' &&
            ((letter_at(e - 2) && letter_at(e - 1)) ||
             (letter_at(e - 3) && at(e - 2) == U'-' && letter_at(e - 1))) &&
            letter_at(e + 1) && (letter_at(e + 2) || (at(e + 2) == U'-' && letter_at(e + 3)));
        if (hyphen_break) {
          end = e + 1;
          break;
        }
        if (e >= n || s[e] == U' ') {
          end = e;
          break;
        }
        if (is_word_punct(s[e - 1]) && em_dash_at(e) > 0) {
          end = e;
          break;
        }
      }
    }
    chunks.emplace_back(s.substr(p, end - p));
    p = end;
  }
  return chunks;
}

bool is_blank_chunk(const Chunk& c) {
  return std::all_of(c.begin(), c.end(), [](char32_t ch) { return is_whitespace(ch); });
}

// Thai, Lao, Khmer and Myanmar put no spaces between words; ICU finds their
// word boundaries with its dictionaries.
bool is_written_without_spaces(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT;
}

// Where a piece of text may end when a word does not fit: never inside a
// character cluster (a letter with its marks, a Devanagari conjunct, a Thai
// syllable's stacked vowel and tone mark), and inside a word of a script
// written without spaces, at a boundary between its words where there is one.
// Text of other scripts has a boundary between every two code points, so
// Latin and Japanese are cut exactly where the count of code points says.
class CutPoints {
 public:
  explicit CutPoints(std::u32string_view text)
      : text_(text), cluster_(text.size() + 1, false), word_(text.size() + 1, false) {
    if (text.empty()) return;
    const Utf16Text utf16(text);
    mark(UBRK_CHARACTER, utf16, cluster_);
    mark(UBRK_LINE, utf16, word_);
  }

  // The end of the longest piece from `from` of at most `length` code
  // points; `from` itself when not even one cluster fits.
  std::size_t last_cut(std::size_t from, std::size_t length) const {
    const std::size_t limit = std::min(text_.size(), from + length);
    if (limit <= from) return from;
    if (limit == text_.size()) return limit;
    if (is_written_without_spaces(text_[limit - 1]) && is_written_without_spaces(text_[limit])) {
      for (std::size_t e = limit; e > from; --e) {
        if (word_[e] && cluster_[e]) return e;
      }
    }
    for (std::size_t e = limit; e > from; --e) {
      if (cluster_[e]) return e;
    }
    return from;
  }

  // The end of the cluster that starts at `from`.
  std::size_t cluster_end(std::size_t from) const {
    std::size_t e = from + 1;
    while (e < text_.size() && !cluster_[e]) ++e;
    return std::min(e, text_.size());
  }

 private:
  static void mark(UBreakIteratorType type, const Utf16Text& utf16, std::vector<bool>& at) {
    BreakIteratorPtr it = open_break_iterator(type, utf16);
    for (std::int32_t b = ubrk_first(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) at[utf16.index(b)] = true;
  }

  std::u32string_view text_;
  std::vector<bool> cluster_;  // cluster_[i]: a cluster starts at i (or the text ends there)
  std::vector<bool> word_;     // word_[i]: a line may break before i
};

}  // namespace

std::vector<std::string> greedy_wrap(std::string_view text, int width_arg) {
  if (width_arg < 1) throw std::invalid_argument("wrap width must be at least 1");
  const std::size_t width = static_cast<std::size_t>(width_arg);
  const std::u32string munged = munge_whitespace(decode_code_points(text));
  const CutPoints cuts(munged);
  // Each chunk with where it starts in the munged text; the next is at the back.
  std::vector<std::pair<Chunk, std::size_t>> chunks;
  std::size_t offset = 0;
  for (Chunk& c : split_chunks(munged)) {
    const std::size_t size = c.size();
    chunks.emplace_back(std::move(c), offset);
    offset += size;
  }
  std::reverse(chunks.begin(), chunks.end());

  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<Chunk> line;
    std::size_t length = 0;
    // Leading spaces are dropped on every line, the first included.
    if (is_blank_chunk(chunks.back().first)) chunks.pop_back();
    while (!chunks.empty() && length + chunks.back().first.size() <= width) {
      length += chunks.back().first.size();
      line.push_back(std::move(chunks.back().first));
      chunks.pop_back();
    }
    // The next chunk fits on no line at all: cut it so that its first piece
    // fills what is left of this one, after its last hyphen there if it has one
    // that follows something other than hyphens.
    if (!chunks.empty() && chunks.back().first.size() > width) {
      auto& [word, start] = chunks.back();
      std::size_t room = width - length;
      std::size_t end = room;
      std::size_t hyphen = room == 0 ? Chunk::npos : word.rfind(U'-', room - 1);
      if (hyphen != Chunk::npos && hyphen > 0 &&
          std::any_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(hyphen),
                      [](char32_t c) { return c != U'-'; })) {
        end = hyphen + 1;
      }
      end = cuts.last_cut(start, end) - start;
      // A cluster longer than a whole line still has to go somewhere.
      if (end == 0 && line.empty()) end = cuts.cluster_end(start) - start;
      if (end > 0) {
        line.push_back(word.substr(0, end));
        word.erase(0, end);
        start += end;
      }
    }
    if (!line.empty() && is_blank_chunk(line.back())) line.pop_back();
    if (!line.empty()) {
      Chunk joined;
      for (const Chunk& c : line) joined += c;
      lines.push_back(encode(joined));
    }
  }
  return lines;
}

std::vector<std::string> cut_pieces(std::string_view text, int length) {
  if (length < 1) throw std::invalid_argument("piece length must be at least 1");
  const std::u32string s = decode_code_points(text);
  const CutPoints cuts(s);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = cuts.last_cut(i, static_cast<std::size_t>(length));
    if (end == i) end = cuts.cluster_end(i);
    pieces.push_back(encode(std::u32string_view(s).substr(i, end - i)));
    i = end;
  }
  return pieces;
}

std::vector<std::string> cover_lines(std::string_view text) {
  if (text.find(' ') != std::string_view::npos) return greedy_wrap(text, kCoverWrapWidth);
  return cut_pieces(text, kCoverChunkLength);
}

}  // namespace owlore
