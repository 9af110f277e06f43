// The sleep timer's rules and the chapter steps, as pure functions of a
// book and of times handed in.
#include "core/api/sleep_timer.h"

#include <gtest/gtest.h>

#include "core/api/chapter_steps.h"

namespace owlore {
namespace {

using namespace std::chrono_literals;
using Clock = SleepTimer::Clock;

// Chapters as a table of contents gives them: a title page of punctuation
// alone, a chapter opening on a bracket and a blank and ending on a dash,
// an empty chapter, and a last one. Sentence indices are on the right.
std::shared_ptr<const Book> sample_book() {
  std::vector<Chapter> chapters(5);
  chapters[0].sentences = {"* * *\n"};                                     // 0
  chapters[1].sentences = {"\u300d\n", "\n", "One. ", "Two. ", "\u2014"};  // 1-5
  chapters[2].sentences = {"Three. ", "Four.\n", "\n"};                    // 6-8
  chapters[3].sentences = {"\n"};                                          // 9
  chapters[4].sentences = {"Five. ", "Six."};                              // 10-11
  return Book::from_chapters(chapters);
}

TEST(ChapterStep, LandsOnTheFirstSentenceWithWordsOfAChapterThatHasThem) {
  const auto book = sample_book();
  const struct {
    std::size_t from;
    long long n;
    std::optional<std::size_t> landed;
  } cases[] = {
      {0, 1, 3},   {3, 1, 6},   {4, 1, 6},  {6, 1, 10},  // the chapter without words is passed over
      {10, 1, std::nullopt},  {11, 1, std::nullopt},    // nowhere after the last
      {3, 2, 10},  {3, 9, 10},                          // as far as there is
      {10, -1, 6}, {11, -1, 6}, {7, -1, 3}, {9, -1, 6},  // back to the chapter before, not to this one's start
      {3, -1, 3},  {4, -1, 3},  {0, -1, 3},             // before the first: its start
      {11, -2, 3}, {5, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chapter_step(*book, c.from, c.n), c.landed) << "from " << c.from << " by " << c.n;
  }
}

TEST(SleepTimer, AtTheChapterEndStopsAfterItsLastSentenceWithWords) {
  const auto book = sample_book();
  SleepTimer timer;
  timer.set_chapter_end();
  const auto now = Clock::now();
  const struct {
    std::size_t at;
    int after;
  } cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 5}, {6, 7}, {8, 8}, {9, 9}, {10, 11}};
  for (const auto& c : cases) {
    const auto stop = timer.stop_point(*book, c.at, now);
    ASSERT_TRUE(stop) << c.at;
    EXPECT_EQ(stop->after_sentence, c.after) << c.at;
    EXPECT_FALSE(stop->at) << c.at;
  }
  timer.set_off();
  EXPECT_FALSE(timer.stop_point(*book, 3, now));
}

TEST(SleepTimer, MinutesCountOnlyWhilePlaying) {
  const auto book = sample_book();
  const auto t0 = Clock::now();
  SleepTimer timer;
  // Set while paused: it holds until playback starts.
  timer.set_timed(15min, false, t0);
  EXPECT_FALSE(timer.counting());
  EXPECT_EQ(timer.left(t0 + 5min), 15min);
  EXPECT_EQ(timer.stop_point(*book, 3, t0 + 5min)->at, t0 + 20min);

  timer.started(t0 + 5min);
  EXPECT_TRUE(timer.counting());
  EXPECT_EQ(timer.left(t0 + 9min), 11min);
  // A restart (a skip) while counting does not move the stop time.
  timer.started(t0 + 9min);
  EXPECT_EQ(timer.stop_point(*book, 6, t0 + 9min)->at, t0 + 20min);

  timer.stopped(t0 + 10min);  // paused with ten minutes left
  EXPECT_FALSE(timer.counting());
  EXPECT_EQ(timer.left(t0 + 30min), 10min);
  timer.started(t0 + 30min);
  EXPECT_EQ(timer.stop_point(*book, 6, t0 + 30min)->at, t0 + 40min);
  EXPECT_EQ(timer.left(t0 + 50min), 0min);

  // Set while playing, it counts at once; a new choice counts as one.
  const unsigned before = timer.choices();
  timer.set_timed(30min, true, t0 + 60min);
  EXPECT_TRUE(timer.counting());
  EXPECT_EQ(timer.left(t0 + 70min), 20min);
  EXPECT_NE(timer.choices(), before);
  timer.set_chapter_end();
  EXPECT_EQ(timer.left(t0 + 70min), 0min);
  EXPECT_FALSE(timer.counting());
}

}  // namespace
}  // namespace owlore
