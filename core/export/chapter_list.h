// The chapter list file: the plain-text hand-over of chapter start times from
// the audiobook export to the chapter tool, which turns it into chapter marks.
//
// One line per chapter, in order, each ending in a line feed:
// "HH:MM:SS.mmm Title". The file lies beside the audiobook and shares its name
// up to the extension. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/book.h"
#include "core/metadata/chapter.h"

namespace owlore {

// Start time as written in the list: whole hours (two digits at least) and
// minutes, then the seconds' remainder rounded to milliseconds. Only the
// seconds are rounded, so 59.9996 is written "00:00:60.000".
std::string format_chapter_time(double start_sec);

// The audiobook's path with its last extension replaced by ".chapters.txt"; a
// name without an extension is kept whole.
std::filesystem::path chapter_list_path(const std::filesystem::path& audiobook_path);

struct ChapterMark {
  double start_sec = 0.0;
  std::string title;
};

// The marks an audiobook gets for these chapters, from their start_sec and
// title: a chapter without a sentence that has_words is heard as nothing and
// gives no mark, so the chapter after it starts there instead (at the same
// time, as nothing was heard); titles as chapter_mark_title (core/metadata/book.h) makes them, n
// counting the marks given.
std::vector<ChapterMark> chapter_marks(const std::vector<Chapter>& chapters);
// The same for the chapters of book, starting at starts (one per chapter).
std::vector<ChapterMark> chapter_marks(const Book& book, const std::vector<double>& starts);

// The whole list: one line per mark.
std::string format_chapter_list(const std::vector<ChapterMark>& marks);
// The list for these chapters: one line per mark of chapter_marks.
std::string format_chapter_list(const std::vector<Chapter>& chapters);

class ChapterListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a list as format_chapter_list writes it. Empty lines are skipped and
// line ends may be CRLF. A line without a start time continues the title
// before it, joined by a blank (lists of older versions split a title with a
// line feed). Throws ChapterListError when the first non-empty line has no
// start time, or a line starts with a time that is malformed or out of range
// (negative, minutes past 59, seconds past 60, later than 99999:00:00).
std::vector<ChapterMark> parse_chapter_list(std::string_view text);

}  // namespace owlore
