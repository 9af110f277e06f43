// The chapter list reader on any text, and its writer on what it read.
#include <cstdint>

#include "core/export/chapter_list.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ChapterMark> marks;
  try {
    marks = parse_chapter_list(text);
  } catch (const ChapterListError&) {
    return 0;
  }
  std::vector<Chapter> chapters;
  for (const ChapterMark& mark : marks) {
    check(mark.start_sec >= 0.0 && mark.start_sec <= 99999.0 * 3600, "start times are in range");
    // A chapter with something to hear, so that every one gives a mark.
    chapters.push_back({mark.title, {"Heard."}, mark.start_sec});
  }
  // Written again, the list has as many chapters, and no title adds one.
  const auto again = parse_chapter_list(format_chapter_list(chapters));
  check(again.size() == marks.size(), "a title never adds a chapter");
  for (std::size_t i = 0; i < marks.size(); ++i) {
    check(again[i].start_sec - marks[i].start_sec < 0.0006 && marks[i].start_sec - again[i].start_sec < 0.0006,
          "start times survive to the millisecond");
  }
  return 0;
}
