// AudioPlayer voice previews, the voice list and the player command.
#include <gtest/gtest.h>

#include <atomic>

#include "core/audio/audio_player.h"
#include "tests/audio/playback_fakes.h"

namespace owlore {
namespace {

using namespace std::chrono_literals;
using testing::book_of;
using testing::eventually;
using testing::FakeEngine;
using testing::Recorder;

class PlaybackPreviewTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The player has to go first. Its callbacks write into rec_, which is declared last and so
    // destroyed before player_ if the members were left to their own order.
    player_.reset();
    // Idle means that no synthesis runs and that each play file made has been deleted, so each
    // test here also checks for leaked files.
    EXPECT_TRUE(eventually([&] { return engine_->idle(); })) << engine_->live_files() << " play files left";
  }
  // The tag is copied into the callback, which may run on another thread after this function has
  // returned; -1 is a filler, as the tests look at the tag alone.
  std::function<void()> finish(const std::string& tag) {
    return [this, tag] { rec_.add(tag, -1); };
  }
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  // Built from engine_, which must therefore stay declared above it.
  std::unique_ptr<AudioPlayer> player_ = std::make_unique<AudioPlayer>(engine_, testing::fake_player_command());
  Recorder rec_;
};

TEST_F(PlaybackPreviewTest, PlaysTheTextAsGivenAndCallsBack) {
  player_->play_preview("  Hello there.  ", "v1", 1.0, finish("done"));
  ASSERT_TRUE(rec_.wait_for("done"));
  EXPECT_EQ(engine_->texts(), std::vector<std::string>{"  Hello there.  "});
  EXPECT_EQ(engine_->player_starts().size(), 1u);
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  // Counted after the engine is idle, so that a second call of the callback has had time to show.
  EXPECT_EQ(rec_.count("done"), 1);
}

TEST_F(PlaybackPreviewTest, WorksWithoutACallbackAndWithABlankText) {
  player_->play_preview(" ", "", 1.0);
  // With no callback to wait for, the player's start log is the sign that the blank text was
  // played.
  EXPECT_TRUE(eventually([&] { return engine_->player_starts().size() == 1; }));
  player_->play_preview("FAIL", "", 1.0, finish("failed"));
  // A failure of a preview still ends with its callback.
  ASSERT_TRUE(rec_.wait_for("failed"));
}

TEST_F(PlaybackPreviewTest, SecondPreviewReplacesTheFirst) {
  // Long enough for the second request to arrive while the first is still being synthesised.
  engine_->synth_delay = 100ms;
  player_->play_preview("First.", "", 1.0, finish("first"));
  player_->play_preview("Second.", "", 1.0, finish("second"));
  ASSERT_TRUE(rec_.wait_for("second"));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  // Leaves time for a late callback of the first preview. One that is replaced must stay silent,
  // unlike one ended by stop_preview, which does call back.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec_.count("first"), 0);
  EXPECT_EQ(rec_.count("second"), 1);
  const auto starts = engine_->player_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].file, engine_->path_of("Second."));
}

TEST_F(PlaybackPreviewTest, StopDuringSynthesisPlaysNothing) {
  engine_->synth_delay = 200ms;
  player_->play_preview("Hello.", "", 1.0, finish("done"));
  // Puts the stop about 20 ms into a synthesis of 200 ms. For this text the fake engine ignores
  // the cancel token and may still deliver a file, which must then be deleted unplayed.
  std::this_thread::sleep_for(20ms);
  player_->stop_preview();
  ASSERT_TRUE(rec_.wait_for("done"));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  EXPECT_TRUE(engine_->player_starts().empty());
}

TEST_F(PlaybackPreviewTest, StopAbandonsASynthesisThatHangs) {
  player_->play_preview("HANG.", "", 1.0, finish("done"));
  // The engine notes the text before it starts to hang, so a non-empty list means the stop below
  // meets a synthesis under way.
  ASSERT_TRUE(eventually([&] { return !engine_->texts().empty(); }));
  player_->stop_preview();
  // Half the time the fake engine's hang would last if nothing ended it.
  ASSERT_TRUE(rec_.wait_for("done", 5000ms));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  EXPECT_TRUE(engine_->player_starts().empty());
}

TEST_F(PlaybackPreviewTest, StopDuringPlayEndsTheSound) {
  // Thirty seconds outlast the waits in this test, so "done" can arrive in time only because of
  // the stop.
  engine_->long_plays["Long."] = 30;
  player_->play_preview("Long.", "", 1.0, finish("done"));
  ASSERT_TRUE(eventually([&] { return engine_->player_starts().size() == 1; }));
  player_->stop_preview();
  ASSERT_TRUE(rec_.wait_for("done"));
  // Signal 0 still finds a child that has exited but was not waited for, so this asks that the
  // player be reaped as well as ended.
  EXPECT_TRUE(eventually([&] { return testing::process_gone(engine_->player_starts()[0].pid); }));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
}

TEST_F(PlaybackPreviewTest, PreviewAndSequenceDoNotStopEachOther) {
  engine_->long_plays["Long preview."] = 30;
  player_->play_preview("Long preview.", "", 1.0, finish("preview"));
  // Waiting here makes the preview's player the first entry of the log, which the check of
  // player_starts()[0] below relies on.
  ASSERT_TRUE(eventually([&] { return engine_->player_starts().size() == 1; }));
  player_->start_sequence(book_of({"One."}), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(rec_.wait_for("fin"));
  player_->stop();
  // Neither the sequence running to its end nor the explicit stop may finish the preview; its
  // process must still be there too.
  EXPECT_EQ(rec_.count("preview"), 0);
  EXPECT_FALSE(testing::process_gone(engine_->player_starts()[0].pid));
  player_->stop_preview();
  ASSERT_TRUE(rec_.wait_for("preview"));
}

TEST_F(PlaybackPreviewTest, VoiceListComesFromTheEngineUnchanged) {
  EXPECT_EQ(player_->get_voice_list(), engine_->get_voices());
}

TEST(PlayerCommandTest, FirstAvailablePlayerOnPath) {
#ifdef __APPLE__
  EXPECT_EQ(AudioPlayer::default_player_command(), "afplay");
#else
  testing::ScratchDir bin("owlore-players");
  testing::ScopedEnv env;
  // PATH holds nothing but the scratch directory, so players installed on the machine cannot
  // change the result.
  env.set("PATH", bin.path().string());
  auto add = [&](const std::string& name) {
    const auto p = bin.path() / name;
    std::ofstream(p) << "#!/bin/sh\n";
    // The stream above is a temporary and is closed by now. The owner's execute permission makes
    // the script count as a command.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  };
  // Players are added from least to most preferred and the earlier ones stay, so each new answer
  // shows precedence: pw-play over paplay over aplay.
  add("aplay");
  EXPECT_EQ(AudioPlayer::default_player_command(), "aplay");
  add("paplay");
  EXPECT_EQ(AudioPlayer::default_player_command(), "paplay");
  add("pw-play");
  EXPECT_EQ(AudioPlayer::default_player_command(), "pw-play");
#endif
}

}  // namespace
}  // namespace owlore
