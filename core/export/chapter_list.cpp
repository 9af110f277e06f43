#include "core/export/chapter_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <tuple>

#include "core/export/book_speech.h"
#include "core/base/text.h"

namespace owlore {

std::string format_chapter_time(double start_sec) {
  // Minutes and hours are whole divisions; the seconds keep the remainder as a
  // double and are the only field that is rounded.
  const double seconds = std::fmod(start_sec, 60.0);
  const double total_minutes = std::floor((start_sec - seconds) / 60.0 + 0.5);
  const double minutes = std::fmod(total_minutes, 60.0);
  const double hours = std::floor((total_minutes - minutes) / 60.0 + 0.5);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%06.3f", static_cast<long long>(hours),
                static_cast<long long>(minutes), seconds);
  return buf;
}

std::filesystem::path chapter_list_path(const std::filesystem::path& audiobook_path) {
  std::filesystem::path p = audiobook_path;
  p.replace_extension();
  p += ".chapters.txt";
  return p;
}

namespace {

// The marks of count chapters: chapter(i) gives the title, the sentences and
// the start of chapter i.
template <class ChapterAt>
std::vector<ChapterMark> marks_of(std::size_t count, const ChapterAt& chapter) {
  std::vector<ChapterMark> marks;
  std::optional<double> folded_start;  // the start of blank chapters just passed
  for (std::size_t i = 0; i < count; ++i) {
    const auto [title, sentences, start_sec] = chapter(i);
    const bool heard = std::any_of(sentences.begin(), sentences.end(),
                                   [](const std::string& sentence) { return is_spoken_sentence(sentence); });
    if (!heard) {
      if (!folded_start) folded_start = start_sec;
      continue;
    }
    marks.push_back({folded_start.value_or(start_sec), chapter_mark_title(title, marks.size() + 1)});
    folded_start.reset();
  }
  return marks;
}

}  // namespace

std::vector<ChapterMark> chapter_marks(const std::vector<Chapter>& chapters) {
  return marks_of(chapters.size(), [&](std::size_t i) {
    const Chapter& c = chapters[i];
    return std::tuple<std::string_view, std::span<const std::string>, double>{c.title, c.sentences, c.start_sec};
  });
}

std::vector<ChapterMark> chapter_marks(const Book& book, const std::vector<double>& starts) {
  return marks_of(book.chapters.size(), [&](std::size_t i) {
    return std::tuple<std::string_view, std::span<const std::string>, double>{
        book.chapters[i].title, book.chapter_sentences(i), i < starts.size() ? starts[i] : 0.0};
  });
}

std::string format_chapter_list(const std::vector<Chapter>& chapters) { return format_chapter_list(chapter_marks(chapters)); }

std::string format_chapter_list(const std::vector<ChapterMark>& marks) {
  std::string out;
  for (const ChapterMark& mark : marks) {
    out += format_chapter_time(mark.start_sec);
    out += ' ';
    out += mark.title;
    out += '\n';
  }
  return out;
}

namespace {

// The latest start a list may give, in hours: far beyond any audiobook, yet
// small enough that a start in milliseconds or in any time base up to 1 GHz
// fits a signed 64-bit count, as the chapter tool needs. The limit holds for
// the whole start ("99999:00:00.000" at the latest), so that every start that
// is read is written back in a form that is read again.
constexpr long long kMaxChapterHours = 99999;
// Digits of a second's fraction that are read; a millisecond list writes three.
constexpr std::size_t kMaxFractionDigits = 9;

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<long long> parse_digits(std::string_view s, long long max) {
  if (!all_digits(s)) return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// Whether a line's first word was meant as a start time: digits, colons and
// the signs and dots of a number, with a colon among them.
bool looks_like_time(std::string_view stamp) {
  return stamp.find(':') != std::string_view::npos &&
         stamp.find_first_not_of("0123456789:.+-") == std::string_view::npos;
}

// "H+:MM:SS[.fff]", non-negative, minutes below 60 and seconds at most 60
// (format_chapter_time rounds 59.9996 up to 60.000).
std::optional<double> parse_stamp(std::string_view stamp) {
  const auto c1 = stamp.find(':');
  const auto c2 = c1 == std::string_view::npos ? c1 : stamp.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  const auto hours = parse_digits(stamp.substr(0, c1), kMaxChapterHours);
  const auto minutes = parse_digits(stamp.substr(c1 + 1, c2 - c1 - 1), 59);
  const std::string_view sec = stamp.substr(c2 + 1);
  const auto dot = sec.find('.');
  const auto whole = parse_digits(sec.substr(0, dot), 60);
  if (!hours || !minutes || !whole) return std::nullopt;
  double fraction = 0.0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = sec.substr(dot + 1);
    if (!digits.empty() && !all_digits(digits)) return std::nullopt;
    double scale = 0.1;
    for (char d : digits.substr(0, kMaxFractionDigits)) {
      fraction += (d - '0') * scale;
      scale /= 10;
    }
  }
  if (*whole == 60 && fraction > 0.0) return std::nullopt;
  const double start = static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 +
                       static_cast<double>(*whole) + fraction;
  if (start > static_cast<double>(kMaxChapterHours) * 3600.0) return std::nullopt;
  return start;
}

}  // namespace

std::vector<ChapterMark> parse_chapter_list(std::string_view text) {
  std::vector<ChapterMark> marks;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t end = line.find(' ');
    const std::string_view stamp = line.substr(0, end);
    if (const auto start = parse_stamp(stamp)) {
      ChapterMark mark;
      mark.start_sec = *start;
      if (end != std::string_view::npos) mark.title = std::string(line.substr(end + 1));
      marks.push_back(std::move(mark));
    } else if (looks_like_time(stamp)) {
      throw ChapterListError("line " + std::to_string(line_no) + " has a start time that is malformed or out of range: " +
                             std::string(stamp));
    } else if (!marks.empty()) {
      marks.back().title += ' ';
      marks.back().title += line;
    } else {
      throw ChapterListError("line " + std::to_string(line_no) + " has no start time: " + std::string(line));
    }
  }
  return marks;
}

}  // namespace owlore
