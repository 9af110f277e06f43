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

#include "core/metadata/chapter.h"

namespace owlore {

// Start time as written in the list: whole hours (two digits at least) and
// minutes, then the seconds' remainder rounded to milliseconds. Only the
// seconds are rounded, so 59.9996 is written "00:00:60.000".
std::string format_chapter_time(double start_sec);

// The audiobook's path with its last extension replaced by ".chapters.txt"; a
// name without an extension is kept whole.
std::filesystem::path chapter_list_path(const std::filesystem::path& audiobook_path);

// A chapter's title as a reader is shown it: runs of white space become one
// blank, the ends are trimmed, and a title left empty becomes "Chapter n",
// n counted from 1.
std::string chapter_mark_title(std::string_view title, std::size_t number);

// The whole list for these chapters, from their start_sec and title.
std::string format_chapter_list(const std::vector<Chapter>& chapters);

struct ChapterMark {
  double start_sec = 0.0;
  std::string title;
};

class ChapterListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a list as format_chapter_list writes it. Empty lines are skipped and
// line ends may be CRLF. A title that held a line feed was split over several
// lines when the list was written; a line without a start time therefore
// continues the title before it, joined by a blank. Throws ChapterListError
// when the first non-empty line has no start time.
std::vector<ChapterMark> parse_chapter_list(std::string_view text);

}  // namespace owlore
