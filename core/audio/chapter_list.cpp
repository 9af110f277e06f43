/*
 * Turns chapter starts and titles into a plain text list, and reads such a list back into marks.
 * Writing passes every start through format_chapter_time and copies the title as it is. Reading
 * walks the text line by line: parse_start_time decides whether a line opens a new mark, and a
 * line it rejects goes to the title of the mark before. Nothing is shared between calls.
 */
#include "core/audio/chapter_list.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace owlore {

std::string format_chapter_time(double start_sec) {
  // Minutes and hours are whole divisions; the seconds keep the remainder as a
  // double and are the only field that is rounded.
  const double seconds = std::fmod(start_sec, 60.0);
  // The quotient is whole but for floating-point error; adding 0.5 before floor keeps a result
  // just under it from losing a minute. For 3725.5 the seconds are 5.5 and 3720 / 60 gives 62
  // minutes, which split into 1 hour and 2 minutes: "01:02:05.500".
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

std::string chapter_mark_title(std::string_view title, std::size_t number) {
  std::string out;
  bool pending_blank = false;
  for (const char c : title) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A blank is only noted here and written before the next visible character, so white space
      // at either end yields none: " A \n B " becomes "A B".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += c;
  }
  if (out.empty()) out = "Chapter " + std::to_string(number);
  return out;
}

std::string format_chapter_list(const std::vector<Chapter>& chapters) {
  std::string out;
  for (const Chapter& c : chapters) {
    out += format_chapter_time(c.start_sec);
    out += ' ';
    out += c.title;
    out += '\n';
  }
  return out;
}

namespace {

std::optional<long long> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so comparing the end refuses "5x". It
  // also reads a minus sign, hence the test of v, and reports a number too large for long long
  // through ec.
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// "H+:MM:SS[.fff]" at the start of line; on success the position after it.
std::optional<double> parse_start_time(std::string_view line, std::size_t& end) {
  end = line.find(' ');
  const std::string_view stamp = line.substr(0, end);
  const auto c1 = stamp.find(':');
  const auto c2 = c1 == std::string_view::npos ? c1 : stamp.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  const auto hours = parse_digits(stamp.substr(0, c1));
  const auto minutes = parse_digits(stamp.substr(c1 + 1, c2 - c1 - 1));
  const std::string_view sec = stamp.substr(c2 + 1);
  const auto dot = sec.find('.');
  const auto whole = parse_digits(sec.substr(0, dot));
  if (!hours || !minutes || !whole) return std::nullopt;
  double fraction = 0.0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = sec.substr(dot + 1);
    // A dot with nothing after it counts as a zero fraction. Digits are weighted by place: ".250"
    // gives 2 * 0.1 + 5 * 0.01 + 0.
    if (!digits.empty() && !parse_digits(digits)) return std::nullopt;
    double scale = 0.1;
    for (char d : digits) {
      fraction += (d - '0') * scale;
      scale /= 10;
    }
  }
  return static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 +
         static_cast<double>(*whole) + fraction;
}

}  // namespace

std::vector<ChapterMark> parse_chapter_list(std::string_view text) {
  std::vector<ChapterMark> marks;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Counted before empty lines are skipped, so the number in the error is the line's place in
    // the text.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::size_t end = 0;
    if (const auto start = parse_start_time(line, end)) {
      ChapterMark mark;
      mark.start_sec = *start;
      if (end != std::string_view::npos) mark.title = std::string(line.substr(end + 1));
      marks.push_back(std::move(mark));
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
