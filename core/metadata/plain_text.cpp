#include "core/metadata/plain_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/base/byte_lanes.h"
#include "core/base/text.h"
#include "core/metadata/sentences.h"

namespace owlore {

namespace {

// Widest line that still counts as wrapped at a fixed width.
constexpr std::size_t kMaxWrapWidth = 80;
// Share of the lines followed within their paragraph that must be filled.
constexpr double kFilledShare = 0.6;
// Share of lines starting with a capital beyond which lines are verse.
constexpr double kVerseCapitalShare = 0.6;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view trim_end(std::string_view s) {
  const std::string_view trimmed = trim(s);
  return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

std::string_view trim_start(std::string_view s) {
  const std::string_view trimmed = trim(s);
  return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}

// Columns on a fixed-width screen: ideographs and kana take two.
std::size_t columns(std::string_view s) {
  // Most lines of most books are ASCII: a column a byte.
  std::size_t ascii = 0;
  while (ascii + 8 <= s.size() && (lanes::load(s.data() + ascii) & lanes::kHigh) == 0) ascii += 8;
  while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  if (ascii == s.size()) return ascii;
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) n += is_cjk(next_code_point(s, pos)) ? 2 : 1;
  return n;
}

char32_t first_code_point(std::string_view s) {
  std::size_t pos = 0;
  return s.empty() ? 0 : next_code_point(s, pos);
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return next_code_point(s, start);
}

// What a wrapper would have had to put on the line to keep the next line's
// first word there: the word and a blank, or a single ideograph.
std::size_t first_word_columns(std::string_view next) {
  next = trim_start(next);
  if (is_cjk(first_code_point(next))) return 2;
  std::size_t end = 0;
  while (end < next.size()) {
    std::size_t pos = end;
    if (is_whitespace(next_code_point(next, pos))) break;
    end = pos;
  }
  return 1 + columns(next.substr(0, end));
}

class WrapMeasure {
 public:
  explicit WrapMeasure(const std::vector<std::string_view>& lines) : lines_(lines) {
    std::vector<std::size_t> widths;
    for (std::string_view line : lines) {
      if (!is_blank(line)) widths.push_back(columns(trim_end(line)));
    }
    if (widths.empty()) return;
    // The wrap width, read so that a few overlong lines (a URL, a table)
    // do not move it.
    std::sort(widths.begin(), widths.end());
    width_ = widths[widths.size() * 95 / 100];
    // Wrappers rarely fill every line to the last column.
    slack_ = width_ / 8;
  }

  // Whether line i, followed by line i + 1 of the same paragraph, was broken
  // only because the next word did not fit.
  bool filled(std::size_t i) const {
    return columns(trim_end(lines_[i])) + first_word_columns(lines_[i + 1]) + slack_ > width_;
  }

  bool wrapped() const {
    if (width_ < 20 || width_ > kMaxWrapWidth) return false;
    std::size_t followed = 0;
    std::size_t filled_lines = 0;
    std::size_t capital_starts = 0;
    std::size_t cased_starts = 0;
    for (std::size_t i = 0; i + 1 < lines_.size(); ++i) {
      if (is_blank(lines_[i]) || is_blank(lines_[i + 1])) continue;
      ++followed;
      if (filled(i)) ++filled_lines;
      const char32_t start = first_code_point(trim_start(lines_[i + 1]));
      if (is_upper_case(start)) {
        ++capital_starts;
        ++cased_starts;
      } else if (is_lower_case(start)) {
        ++cased_starts;
      }
    }
    // Wrapped prose goes on mid-sentence, in small letters, on most lines;
    // verse starts nearly every line with a capital, however long its lines.
    const double capital_share =
        cased_starts ? static_cast<double>(capital_starts) / static_cast<double>(cased_starts) : 0.0;
    if (cased_starts >= 8 && capital_share > kVerseCapitalShare) return false;
    return followed >= 3 && static_cast<double>(filled_lines) >= kFilledShare * static_cast<double>(followed);
  }

 private:
  const std::vector<std::string_view>& lines_;
  std::size_t width_ = 0;
  std::size_t slack_ = 0;
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && to_lower(s.substr(0, prefix.size())) == prefix;
}

// The first character of the line that is not an ASCII blank or tab: the
// marker lines below are known by it before anything is trimmed, which
// every line of a long book would otherwise cost.
char first_visible(std::string_view line) {
  const std::size_t at = line.find_first_not_of(" \t");
  return at == std::string_view::npos ? '\0' : line[at];
}

bool is_notation_rule(std::string_view line) {
  if (first_visible(line) != '-') return false;
  line = trim(line);
  return line.size() >= 10 && line.find_first_not_of('-') == std::string_view::npos;
}

// Marker lines are short; a book's long lines are looked at no further.
constexpr std::size_t kMarkerLength = 200;
// Lines of a title page above the text.
constexpr std::size_t kTitlePageLines = 12;

// An Aozora Bunko header line that names a translator: "中山省三郎訳",
// "米川正夫 訳", "訳者　某".
bool is_translator_line(std::string_view line) {
  line = trim(line);
  return line.ends_with("訳") || line.ends_with("訳者") || line.ends_with("翻訳") || line.starts_with("訳者");
}

// A Project Gutenberg marker line without the asterisks and blanks that
// open it, lower-cased; nothing when the line does not open with an asterisk.
std::optional<std::string> starred(std::string_view line) {
  if (first_visible(line) != '*') return std::nullopt;
  line = trim(line);
  if (!line.starts_with('*')) return std::nullopt;
  const std::size_t text = line.find_first_not_of("* ");
  return to_lower(text == std::string_view::npos ? std::string_view() : line.substr(text, kMarkerLength));
}

bool names_gutenberg(std::string_view lower) { return lower.find("project gutenberg") != std::string_view::npos; }

// "*** START OF THIS PROJECT GUTENBERG EBOOK X ***", "***START OF THE
// PROJECT GUTENBERG EBOOK X***".
bool is_gutenberg_start(std::string_view line) {
  const std::optional<std::string> lower = starred(line);
  return lower && lower->starts_with("start of th") && names_gutenberg(*lower);
}

// "*END*THE SMALL PRINT! FOR PUBLIC DOMAIN ETEXTS*Ver.04.29.93*END*": the
// end of the licence that opens the oldest files.
bool is_small_print_end(std::string_view line) {
  const std::optional<std::string> lower = starred(line);
  return lower && lower->starts_with("end") && lower->find("small print") != std::string::npos;
}

// "*** END OF THE PROJECT GUTENBERG EBOOK X ***", and the line that
// precedes it in many files, or stands alone in older ones: "End of the
// Project Gutenberg EBook of X", "End of Project Gutenberg's X".
bool is_gutenberg_end(std::string_view line) {
  if (const char first = first_visible(line); first != '*' && first != 'E' && first != 'e') return false;
  line = trim(line);
  if (line.empty() || (line[0] != '*' && line[0] != 'E' && line[0] != 'e')) return false;
  const std::optional<std::string> star = starred(line);
  const std::string lower = star ? *star : to_lower(line.substr(0, kMarkerLength));
  if (lower.starts_with("ende dieses projekt gutenberg")) return true;
  return lower.starts_with("end of") && names_gutenberg(lower.substr(0, 40));
}

// The index of the first line at or after from for which is is true, or lines.size().
template <typename Is>
std::size_t find_line(const std::vector<std::string_view>& lines, std::size_t from, Is&& is) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (is(lines[i])) return i;
  }
  return lines.size();
}

// The line that starts the book, or lines.size(): the first start line,
// else the end of a licence that opens the file. An end line before the
// start line (a file put together from pieces, or a header that quotes the
// end line) does not hide it: the book is what follows it up to the first
// end line after it. A licence after the book's end opens nothing.
std::size_t gutenberg_start_line(const std::vector<std::string_view>& lines) {
  const std::size_t start = find_line(lines, 0, is_gutenberg_start);
  if (start < lines.size()) return start;
  const std::size_t small_print = find_line(lines, 0, is_small_print_end);
  return small_print < find_line(lines, 0, is_gutenberg_end) ? small_print : lines.size();
}

constexpr std::string_view kAozoraNotesHeading = "【テキスト中に現れる記号について】";
constexpr std::string_view kRubyOpen = "《";
constexpr std::string_view kRubyClose = "》";
constexpr std::string_view kRubyMarker = "｜";
constexpr std::string_view kNoteOpen = "［＃";
constexpr std::string_view kBracketClose = "］";
constexpr std::string_view kGaijiMark = "※";

// The index range [first, last] of the Aozora notes block (its rule lines
// included), or first > last when there is none.
std::pair<std::size_t, std::size_t> notes_block(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_notation_rule(lines[i])) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (!is_notation_rule(lines[j])) continue;
      for (std::size_t k = i + 1; k < j; ++k) {
        if (lines[k].find(kAozoraNotesHeading) != std::string_view::npos) return {i, j};
      }
      break;
    }
  }
  return {1, 0};
}

// The kinds of character a ruby base without its ｜ is a run of.
enum class BaseKind { kanji, hiragana, katakana, letters, none };

BaseKind base_kind(char32_t c) {
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0x20000 && c <= 0x2FFFF) || c == U'々' || c == U'〆' || c == U'ヶ' || c == U'〇') {
    return BaseKind::kanji;
  }
  if (c >= 0x3041 && c <= 0x309F) return BaseKind::hiragana;
  if (c >= 0x30A1 && c <= 0x30FA) return BaseKind::katakana;
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
      (c >= U'Ａ' && c <= U'Ｚ') || (c >= U'ａ' && c <= U'ｚ') || (c >= U'０' && c <= U'９')) {
    return BaseKind::letters;
  }
  return BaseKind::none;
}

// Where the run of characters of one kind that ends out begins, not before
// from; out.size() when out does not end in a kind that takes ruby.
std::size_t run_start(const std::string& out, std::size_t from) {
  std::size_t start = out.size();
  BaseKind kind = BaseKind::none;
  while (start > from) {
    std::size_t previous = start - 1;
    while (previous > from && (static_cast<unsigned char>(out[previous]) & 0xC0) == 0x80) --previous;
    std::size_t pos = previous;
    const BaseKind here = base_kind(next_code_point(out, pos));
    if (here == BaseKind::none || (kind != BaseKind::none && here != kind)) break;
    kind = here;
    start = previous;
  }
  return start;
}

// Appends one line without its ruby and annotations to out; with readings,
// the ruby readings are kept there, at their bases' offsets in out.
void append_without_notation(std::string& out, std::string_view line, std::vector<TextReading>* readings) {
  const std::size_t line_start = out.size();
  std::size_t marked = std::string::npos;  // where a ｜ began the next base
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::string_view rest = line.substr(pos);
    if (rest.starts_with(kRubyMarker) && rest.find(kRubyOpen) != std::string_view::npos) {
      marked = out.size();
      pos += kRubyMarker.size();
      continue;
    }
    if (rest.starts_with(kRubyOpen)) {
      const std::size_t close = rest.find(kRubyClose);
      if (close != std::string_view::npos) {
        const std::size_t base = marked != std::string::npos ? marked : run_start(out, line_start);
        const std::string_view reading = trim(rest.substr(kRubyOpen.size(), close - kRubyOpen.size()));
        if (readings && base < out.size() && !reading.empty()) {
          readings->push_back({base, out.size() - base, std::string(reading)});
        }
        marked = std::string::npos;
        pos += close + kRubyClose.size();
        continue;
      }
    }
    const bool gaiji = rest.starts_with(kGaijiMark) && rest.substr(kGaijiMark.size()).starts_with(kNoteOpen);
    if (gaiji || rest.starts_with(kNoteOpen)) {
      // Annotations may hold annotations of their own; the note ends where
      // they balance.
      std::size_t at = gaiji ? kGaijiMark.size() : 0;
      int depth = 0;
      std::size_t end = std::string_view::npos;
      while (at < rest.size()) {
        if (rest.substr(at).starts_with(kNoteOpen)) {
          ++depth;
          at += kNoteOpen.size();
        } else if (rest.substr(at).starts_with(kBracketClose)) {
          at += kBracketClose.size();
          if (--depth == 0) {
            end = at;
            break;
          }
        } else {
          ++at;
        }
      }
      if (end != std::string_view::npos) {
        pos += end;
        continue;
      }
    }
    std::size_t next = pos;
    next_code_point(line, next);
    out.append(line.substr(pos, next - pos));
    pos = next;
  }
}

std::string without_notation(std::string_view line) {
  std::string out;
  append_without_notation(out, line, nullptr);
  return out;
}

}  // namespace

TextFileHeader read_text_file_header(std::string_view text) {
  // A byte-order mark is no part of the first line's title.
  if (text.starts_with("\uFEFF")) text.remove_prefix(std::string_view("\uFEFF").size());
  TextFileHeader header;
  const std::vector<std::string_view> lines = split_lines(text);

  const auto start = lines.begin() + static_cast<std::ptrdiff_t>(gutenberg_start_line(lines));
  if (start != lines.end()) {
    std::optional<std::string>* field = nullptr;
    for (auto it = lines.begin(); it != start; ++it) {
      const std::string_view line = *it;
      if (starts_with_ci(line, "title:")) {
        field = &header.title;
      } else if (starts_with_ci(line, "author:")) {
        field = &header.author;
      } else {
        // A field goes on over indented lines.
        const bool continues = field && *field && !is_blank(line) && is_whitespace(first_code_point(line));
        if (continues) {
          **field += ' ';
          **field += trim(line);
        } else {
          field = nullptr;
        }
        continue;
      }
      if (!*field) *field = std::string(trim(line.substr(line.find(':') + 1)));
    }
    if (header.title && header.title->empty()) header.title.reset();
    if (header.author && header.author->empty()) header.author.reset();
    return header;
  }

  const auto [first, last] = notes_block(lines);
  if (first <= last) {
    std::vector<std::string_view> above;
    for (std::size_t i = 0; i < first; ++i) {
      if (!is_blank(lines[i])) above.push_back(trim(lines[i]));
    }
    // Title, an optional subtitle (or the original's title), the author,
    // and an optional translator ("中山省三郎訳"), who is not the author.
    while (above.size() > 2 && is_translator_line(above.back())) above.pop_back();
    if (above.size() >= 2) {
      header.title = without_notation(above.front());
      header.author = without_notation(above.back());
    }
    return header;
  }

  // A title line and a "by AUTHOR" line at the top, standing alone as on a
  // title page: the title ends no sentence, the author's line is a name
  // with a blank line (or the end) after it.
  std::size_t title_line = 0;
  while (title_line < lines.size() && title_line < kTitlePageLines && is_blank(lines[title_line])) ++title_line;
  std::size_t by_line = title_line + 1;
  while (by_line < lines.size() && by_line < kTitlePageLines && is_blank(lines[by_line])) ++by_line;
  if (by_line >= lines.size() || by_line >= kTitlePageLines) return header;
  const std::string_view title = trim(lines[title_line]);
  const std::string_view by = trim(lines[by_line]);
  const bool alone = by_line + 1 >= lines.size() || is_blank(lines[by_line + 1]);
  const bool ends_clause = title.ends_with('.') || title.ends_with(',') || title.ends_with(';') || title.ends_with(':');
  const std::string_view author = by.size() > 3 ? trim(by.substr(3)) : std::string_view();
  if (alone && !ends_clause && starts_with_ci(by, "by ") && !author.empty() && title.size() <= kMarkerLength &&
      author.size() <= kMarkerLength / 2 && author.find_first_of(",;") == std::string_view::npos) {
    header.title = std::string(title);
    header.author = std::string(author);
  }
  return header;
}

namespace {

// Lines at the top of a Project Gutenberg book that credit who made the
// e-text, not the author: read by nobody who reads the book aloud.
bool is_credit_paragraph(std::string_view first_line) {
  static constexpr std::string_view kCredits[] = {
      "produced by",        "transcribed from",     "transcribed by",       "e-text prepared by",
      "etext prepared by",  "ebook prepared by",    "e-book prepared by",   "this etext was prepared by",
      "this ebook was prepared by", "this e-text was prepared by", "prepared by",  "html version by",
  };
  const std::string lower = to_lower(trim(first_line).substr(0, 40));
  for (std::string_view credit : kCredits) {
    if (lower.starts_with(credit)) return true;
  }
  return false;
}

}  // namespace

std::string_view without_credits(std::string_view text, bool gutenberg) {
  if (gutenberg) {
    // Whole paragraphs of credits before the first one of the book.
    std::size_t start = 0;
    for (;;) {
      while (start < text.size() && (text[start] == '\n' || text[start] == ' ' || text[start] == '\t')) ++start;
      const std::size_t line_end = std::min(text.find('\n', start), text.size());
      if (start >= text.size() || !is_credit_paragraph(text.substr(start, line_end - start))) break;
      const std::size_t paragraph_end = text.find("\n\n", start);
      start = paragraph_end == std::string_view::npos ? text.size() : paragraph_end;
    }
    text.remove_prefix(start);
  }
  if (is_aozora_text(text)) {
    // Aozora Bunko's closing block: the edition it was typed from, who
    // typed and proofread it, and the library's own paragraph.
    constexpr std::string_view kColophon = "底本：";
    std::size_t at = text.rfind(kColophon);
    while (at != std::string_view::npos && at > 0 && text[at - 1] != '\n') {
      at = at >= 1 ? text.rfind(kColophon, at - 1) : std::string_view::npos;
    }
    if (at != std::string_view::npos) text = text.substr(0, at);
  }
  return text;
}

bool is_gutenberg_licence(std::string_view text) {
  text = trim(text);
  const std::string_view line = text.substr(0, text.find('\n'));
  if (const std::optional<std::string> lower = starred(line)) {
    return lower->starts_with("start: full license") || lower->starts_with("start:full license");
  }
  return to_lower(trim(line)).starts_with("the full project gutenberg license");
}

std::string_view gutenberg_book(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t first = gutenberg_start_line(lines);
  const bool started = first < lines.size();
  if (!started) {
    first = 0;
  } else {
    // A long title may carry the start line over onto the next one.
    const bool carried = !trim(lines[first]).ends_with('*') && first + 1 < lines.size() &&
                         trim(lines[first + 1]).ends_with("***");
    first += carried ? 2 : 1;
    while (first < lines.size() && is_blank(lines[first])) ++first;
  }
  std::size_t last = find_line(lines, first, is_gutenberg_end);
  // A start line followed by nothing but an end line makes no sense of the
  // file: it is read whole rather than as an empty book. (A start line
  // with nothing after it at all ends a title page, as in some EPUBs.)
  if (started && last < lines.size() && first >= last) {
    first = 0;
    last = lines.size();
  }
  // Lines are views into text, each but the last followed by its line feed.
  const std::size_t begin = first < lines.size() ? static_cast<std::size_t>(lines[first].data() - text.data())
                                                 : text.size();
  const std::size_t end = last < lines.size() ? static_cast<std::size_t>(lines[last].data() - text.data())
                                              : text.size();
  return text.substr(begin, std::max(begin, end) - begin);
}

bool is_aozora_text(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  const auto [first, last] = notes_block(lines);
  return first <= last || text.find(kNoteOpen) != std::string_view::npos ||
         text.find("青空文庫") != std::string_view::npos;
}

AozoraText remove_aozora_notation(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  const auto [first, last] = notes_block(lines);
  AozoraText result;
  std::string& out = result.text;
  out.reserve(text.size());
  bool written = false;
  std::vector<TextReading> line_readings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (first <= last && i >= first && i <= last) continue;
    const std::size_t line_start = out.size() + (written ? 1 : 0);
    if (written) out += '\n';
    line_readings.clear();
    append_without_notation(out, lines[i], &line_readings);
    if (is_blank(std::string_view(out).substr(line_start)) && !is_blank(lines[i])) {
      // The line held only notation: it goes, with its line feed.
      out.resize(line_start - (written ? 1 : 0));
      continue;
    }
    result.readings.insert(result.readings.end(), line_readings.begin(), line_readings.end());
    written = true;
  }
  return result;
}

namespace {


// The kinds of heading line, each with its depth.
enum class HeadingKind { book, part, chapter, japanese_part, japanese_chapter, roman, kanji_numeral, none };

int depth_of(HeadingKind kind) {
  switch (kind) {
    case HeadingKind::book:
    case HeadingKind::part:
    case HeadingKind::japanese_part:
      return 0;
    case HeadingKind::chapter:
    case HeadingKind::japanese_chapter:
      return 1;
    default:
      return 2;
  }
}

bool is_roman_numeral(std::string_view s) {
  return !s.empty() && s.size() <= 8 && s.find_first_not_of("IVXLC") == std::string_view::npos;
}

bool is_number_word(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "one",    "two",    "three",   "four",     "five",     "six",     "seven",     "eight",     "nine",
      "ten",    "eleven", "twelve",  "thirteen", "fourteen", "fifteen", "sixteen",   "seventeen", "eighteen",
      "nineteen", "twenty", "first", "second",  "third",    "fourth",   "fifth",   "sixth",     "seventh",
      "eighth", "ninth",  "tenth",   "last"};
  const std::string lower = to_lower(s);
  for (std::string_view word : kWords) {
    if (lower == word) return true;
  }
  return false;
}

bool is_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.find_first_not_of("0123456789") == std::string_view::npos) return s.size() <= 4;
  return is_roman_numeral(s) || is_number_word(s);
}

// Kanji numerals as Japanese books number their parts and chapters.
bool is_kanji_number(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = next_code_point(s, pos);
    if (std::u32string_view(U"一二三四五六七八九十百〇零壱弐参０１２３４５６７８９0123456789").find(c) ==
        std::u32string_view::npos) {
      return false;
    }
  }
  return true;
}

// What kind of heading the line is, if any. line is trimmed.
HeadingKind heading_kind(std::string_view line) {
  if (line.empty() || line.size() > kMarkerLength / 2) return HeadingKind::none;
  // "CHAPTER I. Down the Rabbit-Hole", "Book Two: 1806", "PART 3"
  static constexpr std::pair<std::string_view, HeadingKind> kWords[] = {
      {"CHAPTER", HeadingKind::chapter}, {"Chapter", HeadingKind::chapter}, {"BOOK", HeadingKind::book},
      {"Book", HeadingKind::book},       {"PART", HeadingKind::part},       {"Part", HeadingKind::part}};
  for (const auto& [word, kind] : kWords) {
    if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ') continue;
    std::string_view rest = trim(line.substr(word.size()));
    const std::size_t end = std::min(rest.find_first_of(" .:"), rest.size());
    if (is_number(rest.substr(0, end))) return kind;
  }
  // "IV." or "IV" alone
  std::string_view bare = line;
  if (bare.ends_with('.')) bare.remove_suffix(1);
  if (is_roman_numeral(bare)) return HeadingKind::roman;
  // 第一篇, 第三章 and a title after them; a kanji numeral alone.
  constexpr std::string_view kOrdinal = "第";
  if (line.starts_with(kOrdinal)) {
    std::size_t pos = kOrdinal.size();
    std::size_t digits_end = pos;
    while (pos < line.size()) {
      const std::size_t at = pos;
      const char32_t c = next_code_point(line, pos);
      std::string one;
      append_utf8(one, c);
      if (!is_kanji_number(one)) {
        pos = at;
        break;
      }
      digits_end = pos;
    }
    if (digits_end > kOrdinal.size()) {
      const std::string_view unit = line.substr(digits_end);
      if (unit.starts_with("篇") || unit.starts_with("部") || unit.starts_with("巻")) return HeadingKind::japanese_part;
      if (unit.starts_with("章")) return HeadingKind::japanese_chapter;
    }
  }
  if (is_kanji_number(line) && code_point_count(line) <= 4) return HeadingKind::kanji_numeral;
  return HeadingKind::none;
}

}  // namespace

std::vector<TextHeading> find_text_headings(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  struct Found {
    TextHeading heading;
    HeadingKind kind;
  };
  std::vector<Found> found;
  std::size_t counts[static_cast<int>(HeadingKind::none)] = {};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // After "。", "！" or "？" the reflowed text keeps no blank line: the
    // mark's line end is a sentence of its own already.
    if (i > 0 && !is_blank(lines[i - 1]) && !ends_sentence_alone(last_code_point(trim_end(lines[i - 1])))) continue;
    const std::string_view line = trim(lines[i]);
    const HeadingKind kind = heading_kind(line);
    if (kind == HeadingKind::none) continue;
    // The heading stands alone, or with one short line under it that names
    // it, before a blank line or the end.
    std::string title = collapse_whitespace(line);
    std::size_t next = i + 1;
    if (next < lines.size() && !is_blank(lines[next]) && (next + 1 >= lines.size() || is_blank(lines[next + 1])) &&
        trim(lines[next]).size() <= kMaxWrapWidth) {
      title += ' ' + collapse_whitespace(lines[next]);
      ++next;
    }
    if (next < lines.size() && !is_blank(lines[next])) continue;
    const auto offset = static_cast<std::size_t>(lines[i].data() - text.data());
    found.push_back({{offset, std::move(title), depth_of(kind)}, kind});
    ++counts[static_cast<int>(kind)];
  }
  std::vector<TextHeading> headings;
  for (Found& f : found) {
    if (counts[static_cast<int>(f.kind)] >= 2) headings.push_back(std::move(f.heading));
  }
  return headings;
}

bool is_hard_wrapped(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  return WrapMeasure(lines).wrapped();
}

std::string reflow_plain_text(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  const WrapMeasure measure(lines);
  const bool wrapped = measure.wrapped();

  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  bool joining = false;  // the line before is to be continued by this one
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_blank(line)) {
      pending_blank = !out.empty();
      joining = false;
      continue;
    }
    if (joining) {
      const std::string_view rest = trim_start(line);
      if (!(is_cjk(last_code_point(out)) && is_cjk(first_code_point(rest)))) out += ' ';
      out += rest;
    } else {
      if (!out.empty()) {
        // A paragraph break is one blank sentence; after a mark that ends a
        // sentence by itself the line end alone is that sentence.
        out += pending_blank && !ends_sentence_alone(last_code_point(out)) ? "\n\n" : "\n";
      }
      out += line;
    }
    pending_blank = false;
    joining = wrapped && i + 1 < lines.size() && !is_blank(lines[i + 1]) && measure.filled(i);
    // The line's trailing blanks go before the next line joins it.
    if (joining) out.resize(out.size() - (line.size() - trim_end(line).size()));
  }
  return out;
}

}  // namespace owlore
