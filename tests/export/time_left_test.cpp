// The time left that the progress overlay and owlore-export show.
#include "core/export/time_left.h"

#include <gtest/gtest.h>

namespace owlore {
namespace {

using std::chrono::seconds;

TEST(TimeLeft, EstimatedFromTheSpeechDoneSoFarOnceThereIsEnoughToGoBy) {
  const TimeLeft::Clock::time_point start{};
  const TimeLeft left(start);
  const struct {
    int percent;
    int elapsed_s;
    std::optional<double> expected;
  } cases[] = {
      {0, 60, std::nullopt},   // nothing spoken yet
      {1, 60, std::nullopt},   // too little to tell
      {30, 2, std::nullopt},   // too early to tell
      {17, 60, 240.0},         // a fifth of the speech in a minute: four more
      {42, 300, 300 * 43.0 / 42.0},
      {85, 600, 0.0},          // spoken; only the finishing is left
      {95, 600, 0.0},
      {100, 600, std::nullopt},  // over
  };
  for (const auto& c : cases) {
    const auto got = left.seconds_after(c.percent, start + seconds(c.elapsed_s));
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.percent << "% after " << c.elapsed_s << " s";
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-9) << c.percent;
    }
  }
}

// An export that goes on from 51 % of an interrupted one: its pace is that
// of what it did itself, not of the share the other one left.
TEST(TimeLeft, AResumedExportCountsOnlyWhatItDid) {
  const TimeLeft::Clock::time_point start{};
  TimeLeft left(start);
  left.resumed_at(51, start + seconds(10));
  EXPECT_FALSE(left.seconds_after(52, start + seconds(70)));  // too little to tell
  // Half of the 34 left in a minute: one more minute.
  const auto got = left.seconds_after(68, start + seconds(70));
  ASSERT_TRUE(got);
  EXPECT_NEAR(*got, 60.0, 1e-9);
}

TEST(TimeLeft, ShownInWordsPeopleRead) {
  const std::pair<std::optional<double>, std::string> cases[] = {
      {std::nullopt, ""},
      {0.0, "Almost done"},
      {4.4, "Almost done"},
      {41.0, "About 45 s left"},
      {59.4, "About 60 s left"},
      {61.0, "About 1 min left"},
      {12 * 60 + 20.0, "About 12 min left"},
      {2 * 3600 + 5 * 60 + 10.0, "About 2 h 5 min left"},
  };
  for (const auto& [seconds_left, text] : cases) EXPECT_EQ(TimeLeft::text(seconds_left), text);
}

}  // namespace
}  // namespace owlore
