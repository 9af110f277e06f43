// Stop points: where a sleep timer ends a sequence, and the fade before it.
// The plan of each sentence is checked on its own; a sequence with a fake
// engine and players shows where it ends and what the player is handed.
#include <gtest/gtest.h>

#include <cmath>

#include "core/audio/audio_player.h"
#include "core/audio/stop_point.h"
#include "tests/audio/playback_fakes.h"

namespace owlore {
namespace {

using namespace std::chrono_literals;
using testing::book_of;
using testing::Clock;
using testing::FakeEngine;
using testing::Recorder;
using Seconds = std::chrono::duration<double>;

const Clock::time_point t0 = Clock::now();

TEST(PlanSentence, FollowsTheStopPoint) {
  const auto after = [](int i) { return StopPoint{i, std::nullopt}; };
  const auto at = [](Seconds s) { return StopPoint{std::nullopt, t0 + std::chrono::duration_cast<Clock::duration>(s)}; };
  const struct {
    const char* name;
    StopPoint stop;
    int index;
    std::optional<Seconds> length;
    SentencePlan expected;
  } cases[] = {
      {"past the last sentence", after(3), 4, Seconds(2), {true, false, std::nullopt}},
      {"past the time", at(-1ms), 0, Seconds(2), {true, false, std::nullopt}},
      {"before the last sentence", after(3), 2, Seconds(2), {false, false, std::nullopt}},
      {"a short last sentence fades throughout", after(3), 3, Seconds(2), {false, true, Fade{Seconds(2), Seconds(2)}}},
      {"a long last sentence fades at its end", after(3), 3, Seconds(10), {false, true, Fade{Seconds(10), Seconds(6)}}},
      {"a last pause", after(3), 3, std::nullopt, {false, true, std::nullopt}},
      {"long before the time", at(20s), 0, Seconds(3), {false, false, std::nullopt}},
      {"inside the fade", at(8s), 0, Seconds(3), {false, false, Fade{Seconds(8), Seconds(6)}}},
      // Half-way down the ramp at its start (level 0.5), to silence at its end.
      {"the time falls inside it", at(3s), 0, Seconds(4), {false, true, Fade{Seconds(4), Seconds(8)}}},
      {"a long sentence over the time", at(10s), 0, Seconds(12), {false, true, Fade{Seconds(12), Seconds(6)}}},
      {"a file of unknown length", at(1s), 0, std::nullopt, {false, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    const SentencePlan plan = plan_sentence(c.stop, c.index, t0, c.length);
    EXPECT_EQ(plan.stop_before, c.expected.stop_before) << c.name;
    EXPECT_EQ(plan.last, c.expected.last) << c.name;
    ASSERT_EQ(plan.fade.has_value(), c.expected.fade.has_value()) << c.name;
    if (plan.fade) {
      EXPECT_NEAR(plan.fade->silent_at.count(), c.expected.fade->silent_at.count(), 1e-6) << c.name;
      EXPECT_NEAR(plan.fade->length.count(), c.expected.fade->length.count(), 1e-6) << c.name;
    }
  }
}

TEST(PlanSentence, ATimedFadeFallsEvenlyAcrossSentencesToSilenceAtASentenceEnd) {
  // Sentences of uneven length heard one after another towards a stop 11 s
  // away: the gain never jumps where one sentence ends and the next begins,
  // never rises, and is silence at the end of the last, the one heard at
  // the stop time.
  const StopPoint stop{std::nullopt, t0 + 11s};
  const double lengths[] = {2.5, 1.0, 3.25, 0.5, 2.0, 4.0, 1.5, 3.0};
  Seconds now(0.0);
  double gain = 1.0;
  bool ended = false;
  for (double length : lengths) {
    const auto at = t0 + std::chrono::duration_cast<Clock::duration>(now);
    const SentencePlan plan = plan_sentence(stop, 0, at, Seconds(length));
    ASSERT_FALSE(plan.stop_before);
    const auto gain_at = [&](double s) { return plan.fade ? plan.fade->gain_at(Seconds(s)) : 1.0; };
    EXPECT_NEAR(gain_at(0.0), gain, 1e-3) << "a jump at " << now.count() << " s";
    for (double s = 0.0; s < length; s += 0.25) EXPECT_LE(gain_at(s + 0.25), gain_at(s) + 1e-12);
    gain = gain_at(length);
    now += Seconds(length);
    if (plan.last) {
      ended = true;
      break;
    }
  }
  ASSERT_TRUE(ended);
  EXPECT_GE(now, Seconds(11.0));
  EXPECT_NEAR(gain, 0.0, 1e-9);
}

TEST(Fade, IsWrittenIntoThePlayFile) {
  testing::ScratchDir dir{"owlore-fade"};
  const auto path = dir.path() / "sentence.wav";
  FakeEngine::write_wav(path, std::vector<std::int16_t>(FakeEngine::kWavRate, 10000));  // one second
  ASSERT_TRUE(play_file_length(path.string()));
  EXPECT_NEAR(play_file_length(path.string())->count(), 1.0, 1e-9);

  ASSERT_TRUE(apply_fade(path.string(), Fade{Seconds(1.0), Seconds(0.5)}));
  const auto samples = FakeEngine::read_wav_samples(path);
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(FakeEngine::kWavRate));
  const auto at = [&](double s) { return samples[static_cast<std::size_t>(s * FakeEngine::kWavRate)]; };
  EXPECT_EQ(at(0.0), 10000);
  EXPECT_EQ(at(0.49), 10000);
  EXPECT_NEAR(at(0.75), 2500, 2);  // half-way down the ramp: a quarter of the amplitude
  EXPECT_LE(std::abs(samples.back()), 1);

  // A file that is not sound is left alone.
  const auto text = dir.path() / "text.wav";
  std::ofstream(text) << "0.1 log\n";
  EXPECT_FALSE(play_file_length(text.string()));
  EXPECT_FALSE(apply_fade(text.string(), Fade{Seconds(1.0), Seconds(0.5)}));
}

class StopPointSequenceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    player_.reset();
    EXPECT_TRUE(testing::eventually([&] { return engine_->idle(); })) << engine_->live_files() << " play files left";
  }
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::unique_ptr<AudioPlayer> player_ = std::make_unique<AudioPlayer>(engine_, testing::fake_player_command());
  Recorder rec_;
  const std::shared_ptr<const Book> book_ = book_of({"A.", "B.", "C.", "D.", "E.", "F.", "G.", "H."});
};

TEST_F(StopPointSequenceTest, AfterASentenceTheSequenceFadesItOutAndEndsThere) {
  player_ = std::make_unique<AudioPlayer>(engine_, testing::keeping_player_command());
  engine_->wav_amplitude = 8000;
  engine_->play_seconds = 1.0;
  player_->start_sequence(book_, 1, "", 1.0, rec_.callbacks(), StopPoint{3, std::nullopt});
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), (std::vector<int>{1, 2, 3}));
  const auto events = rec_.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].what, "stop point");
  EXPECT_EQ(events.back().what, "fin");
  EXPECT_FALSE(player_->is_playing());

  // What the player was handed: the sentences before the last as they were
  // spoken, the last fading over its whole second to silence.
  for (const char* text : {"B.", "C."}) {
    const auto heard = FakeEngine::read_wav_samples(engine_->path_of(text) + ".heard");
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(FakeEngine::kWavRate)) << text;
    EXPECT_EQ(*std::min_element(heard.begin(), heard.end()), 8000) << text;
  }
  const auto last = FakeEngine::read_wav_samples(engine_->path_of("D.") + ".heard");
  ASSERT_EQ(last.size(), static_cast<std::size_t>(FakeEngine::kWavRate));
  EXPECT_EQ(last.front(), 8000);
  EXPECT_NEAR(last[last.size() / 2], 2000, 2);
  EXPECT_LE(last.back(), 1);
}

TEST_F(StopPointSequenceTest, AtATimeTheSentenceThenHeardIsPlayedToItsEnd) {
  // Play files of unknown length: the stop comes at the first sentence end
  // after the time, never inside a sentence.
  engine_->play_seconds = 0.1;
  engine_->long_plays["B."] = 1.0;
  player_->start_sequence(book_, 1, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(rec_.wait_for("prog"));
  player_->set_stop_point(StopPoint{std::nullopt, Clock::now() + 200ms});
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), (std::vector<int>{1}));
  EXPECT_EQ(rec_.count("stop point"), 1);
  const auto events = rec_.events();
  EXPECT_GE(events.back().at - events.front().at, 1000ms) << "the sentence was cut short";
  EXPECT_EQ(engine_->player_starts().size(), 1u);
}

TEST_F(StopPointSequenceTest, AStopPointSetDuringPlaybackAppliesFromTheNextSentence) {
  engine_->play_seconds = 0.2;
  player_->start_sequence(book_, 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(testing::eventually([&] { return rec_.progress().size() == 2; }));
  player_->set_stop_point(StopPoint{2, std::nullopt});
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(rec_.count("stop point"), 1);

  // Taken away again while the sequence plays, it lets the sequence play
  // to the end. The sentence under way has been planned already, so the
  // stop point lies two sentences on.
  Recorder rec;
  player_->start_sequence(book_, 5, "", 1.0, rec.callbacks(), StopPoint{7, std::nullopt});
  ASSERT_TRUE(testing::eventually([&] { return rec.progress().size() == 1; }));
  player_->set_stop_point(std::nullopt);
  ASSERT_TRUE(rec.wait_for("fin"));
  EXPECT_EQ(rec.progress(), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(rec.count("stop point"), 0);
}

TEST_F(StopPointSequenceTest, AStopBeforeTheStopPointReportsNoStopPoint) {
  engine_->long_plays["A."] = 30.0;
  player_->start_sequence(book_, 0, "", 1.0, rec_.callbacks(), StopPoint{0, std::nullopt});
  ASSERT_TRUE(testing::eventually([&] { return engine_->player_starts().size() == 1; }));
  player_->stop();
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.count("stop point"), 0);
}

}  // namespace
}  // namespace owlore
