/*
 * Checks how chapters become the marks of an audiobook and the text list beside it, and how that
 * list is read back. Chapters with nothing to hear are folded away, the remaining titles are
 * cleaned to one line, and each mark is written as a time, a blank and a title. Parsing takes the
 * same form back and throws ChapterListError on a bad start time. Several tests send a list
 * through both directions, so the writer and the parser have to change together. The tests share
 * no state.
 */
#include "core/export/chapter_list.h"

#include <gtest/gtest.h>

namespace owlore {
namespace {

// 3725.25 s is 1 h, 2 min and 5.25 s. Hours have at least two digits and grow when needed, as
// 360000.5 s shows with 100 hours.
TEST(ChapterList, StartTimesAreWrittenAsHoursMinutesAndRoundedSeconds) {
  const struct {
    double start_sec;
    const char* written;
  } cases[] = {
      {0.0, "00:00:00.000"},     {61.5, "00:01:01.500"},     {3725.25, "01:02:05.250"},
      {59.9996, "00:00:60.000"},  // only the seconds are rounded: no carry into the minutes
      {360000.5, "100:00:00.500"}, {3.0, "00:00:03.000"},   {0.0004, "00:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_chapter_time(c.start_sec), c.written) << c.start_sec;
}

// Only a dot in the file name counts: /out.d/book has none there, so the ending is appended and
// the directory keeps its name.
TEST(ChapterList, LiesBesideTheAudiobookWithItsLastExtensionReplaced) {
  const struct {
    const char* audiobook;
    const char* list;
  } cases[] = {
      {"/out/book.m4b", "/out/book.chapters.txt"},
      {"/out/my.book.m4b", "/out/my.book.chapters.txt"},
      {"/out/book", "/out/book.chapters.txt"},
      {"/out.d/book", "/out.d/book.chapters.txt"},
      {"relative.m4b", "relative.chapters.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(chapter_list_path(c.audiobook).string(), c.list) << c.audiobook;
}

// An empty title is replaced by the chapter's number counted from one, so the second becomes
// "Chapter 2".
TEST(ChapterList, HasOneLinePerChapterWithTheTitleCleaned) {
  std::vector<Chapter> chapters(3);
  chapters[0] = {"Full Text", {"a"}, 0.0};
  chapters[1] = {"", {"b"}, 61.5};
  chapters[2] = {" Zwei  ü ", {"c"}, 3725.25};
  EXPECT_EQ(format_chapter_list(chapters),
            "00:00:00.000 Full Text\n00:01:01.500 Chapter 2\n01:02:05.250 Zwei ü\n");
}

// Runs of whitespace, Unicode blanks and line separators included, shrink to one blank and vanish
// at both ends. The 7 is the number used when nothing of the title is left.
TEST(ChapterList, MarkTitlesAreOneLineWithSingleBlanks) {
  const struct {
    const char* title;
    const char* shown;
  } cases[] = {
      {"\t\t\t\t  Couverture", "Couverture"},
      {"Chapter\r\nOne\n", "Chapter One"},
      {"\u2028Part\u00A0\u3000Two\u0085\u2029", "Part Two"},
      {"Kapitel\v\fü\x1C", "Kapitel ü"},
      {"zero\u200Bwidth\uFEFF", "zero\u200Bwidth\uFEFF"},  // not whitespace
      {"", "Chapter 7"},
      {" \n\t\u3000", "Chapter 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(chapter_mark_title(c.title, 7), c.shown) << c.title;
}

// A silent chapter takes no time, so it shares its start with the next one: "Blank", "Blank too"
// and "Two\nlines" all stand at 4.0 and give one mark, titled after the chapter that is heard.
// "Colophon" has no chapter after it and gets no mark.
TEST(ChapterList, ChaptersHeardAsNothingAreFoldedIntoTheNext) {
  std::vector<Chapter> chapters = {
      {"Cover", {"\n", " \n"}, 0.0},  {"", {"a"}, 0.0},         {"Blank", {"\t"}, 4.0},
      {"Blank too", {"\n"}, 4.0},      {"Two\nlines", {"b"}, 4.0}, {"Colophon", {"\n"}, 9.0},
  };
  const std::vector<ChapterMark> marks = chapter_marks(chapters);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_DOUBLE_EQ(marks[0].start_sec, 0.0);
  EXPECT_EQ(marks[0].title, "Chapter 1");  // numbered among the marks
  EXPECT_DOUBLE_EQ(marks[1].start_sec, 4.0);
  EXPECT_EQ(marks[1].title, "Two lines");
  EXPECT_EQ(format_chapter_list(chapters), "00:00:00.000 Chapter 1\n00:00:04.000 Two lines\n");
}

TEST(ChapterList, ReadsBackWhatItWrites) {
  std::vector<Chapter> chapters(5);
  chapters[0] = {"One", {"a"}, 0.0};
  chapters[1] = {"", {"b"}, 3.0};
  chapters[2] = {"Two\nlines\r\n\n00:00:01.000 not a mark", {"c"}, 61.5};
  chapters[3] = {"Kapitel ü", {"d"}, 360000.5};
  chapters[4] = {"\u2028\u2029", {"e"}, 360001.0};
  // The starts have no more than three decimals, so writing them in milliseconds loses nothing and
  // they can be compared exactly.
  const auto marks = parse_chapter_list(format_chapter_list(chapters));
  ASSERT_EQ(marks.size(), 5u);
  const double starts[] = {0.0, 3.0, 61.5, 360000.5, 360001.0};
  // No title can start a line of its own, so every title comes back whole.
  const char* titles[] = {"One", "Chapter 2", "Two lines 00:00:01.000 not a mark", "Kapitel ü", "Chapter 5"};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_DOUBLE_EQ(marks[i].start_sec, starts[i]);
    EXPECT_EQ(marks[i].title, titles[i]);
  }
}

TEST(ChapterList, AcceptsCrlfAndEmptyLinesAndRejectsAListWithoutStartTime) {
  // 60.000 seconds must be accepted, because the writer itself produces it: 59.9996 is written as
  // 00:00:60.000.
  const auto marks = parse_chapter_list("\r\n00:00:01.250 A\r\n\n00:00:60.000 B\r\n");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_DOUBLE_EQ(marks[0].start_sec, 1.25);
  EXPECT_EQ(marks[0].title, "A");
  EXPECT_DOUBLE_EQ(marks[1].start_sec, 60.0);
  EXPECT_EQ(marks[1].title, "B");

  for (const char* bad : {"Chapter 1\n", "00:00 A\n", "xx:00:00.000 A\n", "00:00:0a.000 A\n"}) {
    EXPECT_THROW(parse_chapter_list(bad), ChapterListError) << bad;
  }
  // An empty list is valid and has no marks; it is not an error.
  EXPECT_TRUE(parse_chapter_list("").empty());
}

// Minutes stop at 59, seconds at exactly 60.000, and the whole time at 99999 hours. Signs and
// exponents are refused even where a number parser would take them, and so are hour counts too
// large for 64-bit arithmetic. One bad line rejects the whole list, even after a good one.
TEST(ChapterList, RefusesStartTimesThatAreMalformedNegativeOrOutOfRange) {
  const char* bad[] = {
      "00:00:00.-0 A\n",          "-1:00:00.000 A\n",         "00:-1:00.000 A\n",
      "00:00:+1.000 A\n",         "00:60:00.000 A\n",         "00:00:61.000 A\n",
      "00:00:60.001 A\n",         "100000:00:00.000 A\n",     "9223372036854775807:00:00.000 A\n",
      "99999999999999999999:00:00.000 A\n", "00:00:01.5e3 A\n",  "00:00:01.000 A\n00:00:0-1.000 B\n",
      "99999:00:00.001 A\n",      "99999:59:60.000 A\n",
  };
  for (const char* text : bad) EXPECT_THROW(parse_chapter_list(text), ChapterListError) << text;

  // 99998 h, 59 min and 60 s add up to 99999 h, the latest start allowed. The marks keep the order
  // of the list and are not sorted by time.
  const auto marks = parse_chapter_list("99998:59:60.000 Last\n00:00:00.123456789123 First\n");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_DOUBLE_EQ(marks[0].start_sec, 99999 * 3600.0);
  // The latest start is written in a form that is read again.
  std::vector<Chapter> latest = {{"Last", {"s"}, marks[0].start_sec}};
  EXPECT_EQ(format_chapter_list(latest), "99999:00:00.000 Last\n");
  EXPECT_EQ(parse_chapter_list(format_chapter_list(latest)).size(), 1u);
  // The text has twelve decimals. The last three are worth about 1.2e-13 s, so the check passes
  // whether they are kept or cut.
  EXPECT_NEAR(marks[1].start_sec, 0.123456789, 1e-12);
}

TEST(ChapterList, ATitleNeverAddsAChapter) {
  const char* titles[] = {"One\n00:00:05.000 Injected", "Two\r\n00:00:06.000 Injected", "\n\n00:00:07.000", "Three\r"};
  std::vector<Chapter> chapters;
  // size() is read before the chapter is added, so the starts are 0, 1, 2 and 3.
  for (const char* title : titles) chapters.push_back({title, {"s"}, 1.0 * chapters.size()});
  const auto marks = parse_chapter_list(format_chapter_list(chapters));
  ASSERT_EQ(marks.size(), chapters.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_DOUBLE_EQ(marks[i].start_sec, 1.0 * i);
    EXPECT_EQ(marks[i].title.find('\n'), std::string::npos);
  }
  EXPECT_EQ(marks[0].title, "One 00:00:05.000 Injected");
}

}  // namespace
}  // namespace owlore
