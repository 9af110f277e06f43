// AudioPlayer sequences with a fake engine and a fake player.
#include <gtest/gtest.h>

#include <atomic>

#include "core/audio/audio_player.h"
#include "tests/audio/playback_fakes.h"

namespace owlore {
namespace {

using namespace std::chrono_literals;
using testing::book_of;
using testing::Clock;
using testing::eventually;
using testing::FakeEngine;
using testing::Recorder;

class PlaybackSequenceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    player_.reset();
    // Every thread of every sequence lets go of its files in the end.
    EXPECT_TRUE(eventually([&] { return engine_->idle(); })) << engine_->live_files() << " play files left";
  }
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::unique_ptr<AudioPlayer> player_ = std::make_unique<AudioPlayer>(engine_, testing::fake_player_command());
  Recorder rec_;
};

TEST_F(PlaybackSequenceTest, ReportsEachSentenceInOrderPlaysItAndFinishesOnce) {
  // How many players had started when each report came: a sentence is
  // reported before it is heard, and after the one before it has been.
  std::vector<std::size_t> players_at_report;
  SequenceCallbacks callbacks = rec_.callbacks();
  callbacks.on_prog = [&, inner = callbacks.on_prog](int i) {
    players_at_report.push_back(engine_->player_starts().size());
    inner(i);
  };
  player_->start_sequence(book_of({"Zero.", "  One.  ", "Two."}), 1, "v1", 1.5, callbacks);
  EXPECT_TRUE(player_->is_playing());
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), (std::vector<int>{1, 2}));
  EXPECT_EQ(players_at_report, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(rec_.count("fin"), 1);
  EXPECT_FALSE(player_->is_playing());
  // The producer speaks trimmed sentences from start_idx on.
  EXPECT_EQ(engine_->texts(), (std::vector<std::string>{"One.", "Two."}));
  const auto starts = engine_->player_starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].file, engine_->path_of("One."));
  EXPECT_EQ(starts[1].file, engine_->path_of("Two."));
}

TEST_F(PlaybackSequenceTest, StartAtOrPastTheEndFinishesAtOnce) {
  for (int start : {2, 7}) {
    Recorder rec;
    player_->start_sequence(book_of({"a", "b"}), start, "", 1.0, rec.callbacks());
    ASSERT_TRUE(rec.wait_for("fin"));
    EXPECT_TRUE(rec.progress().empty());
    EXPECT_FALSE(player_->is_playing());
  }
  EXPECT_TRUE(engine_->texts().empty());
}

TEST_F(PlaybackSequenceTest, BlankSentencesAreReportedAndPauseNineSteps) {
  // Blank by the shared definition, ideographic space included.
  player_->start_sequence(book_of({"A.", " ", "\xE3\x80\x80", "\t\n", "B."}), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(engine_->texts(), (std::vector<std::string>{"A.", "B."}));
  EXPECT_EQ(engine_->player_starts().size(), 2u);
  const auto events = rec_.events();
  for (int blank : {1, 2, 3}) {
    const auto pause = events[static_cast<std::size_t>(blank + 1)].at - events[static_cast<std::size_t>(blank)].at;
    // Nine sleeps of 0.1 s; eight would be 0.8 s.
    EXPECT_GE(pause, 895ms) << "after blank sentence " << blank;
  }
}

TEST_F(PlaybackSequenceTest, UnspeakableSentencesAreSkippedSilently) {
  player_->start_sequence(book_of({"One.", "FAIL two.", "FAIL three.", "Four."}), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), (std::vector<int>{0, 3}));
  EXPECT_EQ(engine_->player_starts().size(), 2u);
}

// Without a player, or with one that fails as aplay does without a sound
// device, every sentence would pass unheard: the sequence ends at the first
// failure and says so once, before its finish report.
TEST_F(PlaybackSequenceTest, PlayerThatCannotPlayEndsTheSequenceWithOneReport) {
  const struct {
    std::string command;
    int started;
  } cases[] = {{"/nonexistent/owlore-player", 0}, {"/bin/false", 1}};
  for (const auto& c : cases) {
    Recorder rec;
    AudioPlayer player(engine_, c.command);
    player.start_sequence(book_of({"One.", "Two.", "Three."}), 0, "", 1.0, rec.callbacks());
    ASSERT_TRUE(rec.wait_for("fin")) << c.command;
    EXPECT_FALSE(player.is_playing());
    const auto events = rec.events();
    ASSERT_EQ(events.size(), 3u) << c.command;
    EXPECT_EQ(std::make_pair(events[0].what, events[0].index), std::make_pair(std::string("prog"), 0));
    EXPECT_EQ(std::make_pair(events[1].what, events[1].index), std::make_pair(std::string("nosound"), c.started));
    EXPECT_EQ(events[2].what, "fin");
    EXPECT_TRUE(eventually([&] { return engine_->idle(); })) << c.command;
  }
}

TEST_F(PlaybackSequenceTest, StopDuringPlayEndsTheSoundAtOnce) {
  engine_->long_plays["Long one."] = 30;
  player_->start_sequence(book_of({"Long one.", "Two.", "Three."}), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(eventually([&] { return !engine_->player_starts().empty(); }));
  const pid_t pid = engine_->player_starts()[0].pid;

  player_->stop();
  rec_.add("stopped", -1);
  EXPECT_FALSE(player_->is_playing());
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_TRUE(eventually([&] { return testing::process_gone(pid); }));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));

  const auto events = rec_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, "prog");
  EXPECT_EQ(events[0].index, 0);
  EXPECT_EQ(events[1].what, "stopped");
  EXPECT_EQ(events[2].what, "fin");
  EXPECT_EQ(engine_->player_starts().size(), 1u);
  EXPECT_FALSE(player_->is_playing());
}

TEST_F(PlaybackSequenceTest, StopAbandonsASynthesisThatHangs) {
  player_->start_sequence(book_of({"HANG zero.", "One."}), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(eventually([&] { return !engine_->texts().empty(); }));
  player_->stop();
  // The synthesis gives up at the stop; left alone, the fake engine's hang
  // would last twice as long as this wait.
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_TRUE(rec_.progress().empty());
  EXPECT_EQ(engine_->texts(), std::vector<std::string>{"HANG zero."});
  EXPECT_TRUE(engine_->player_starts().empty());
}

TEST_F(PlaybackSequenceTest, StopThenStartReportsNothingOfTheOldSequence) {
  const std::vector<std::string> sentences = {"Long zero.", "One.", "Two.", "Three.", "Four."};
  engine_->long_plays["Long zero."] = 30;
  player_->start_sequence(book_of(sentences), 0, "", 1.0, rec_.callbacks("old-"));
  ASSERT_TRUE(eventually([&] { return !engine_->player_starts().empty(); }));
  const pid_t old_player = engine_->player_starts()[0].pid;

  player_->stop();
  std::this_thread::sleep_for(100ms);
  player_->start_sequence(book_of(sentences), 3, "", 1.0, rec_.callbacks("new-"));
  rec_.add("restart", -1);
  EXPECT_TRUE(player_->is_playing());
  ASSERT_TRUE(rec_.wait_for("new-fin"));
  EXPECT_TRUE(eventually([&] { return testing::process_gone(old_player); }));

  bool restarted = false;
  for (const auto& e : rec_.events()) {
    if (e.what == "restart") restarted = true;
    if (restarted) {
      EXPECT_EQ(e.what.rfind("old-", 0), std::string::npos) << e.what << " after the restart";
    }
  }
  EXPECT_EQ(rec_.progress("old-"), std::vector<int>{0});
  EXPECT_LE(rec_.count("old-fin"), 1);
  EXPECT_EQ(rec_.progress("new-"), (std::vector<int>{3, 4}));
  EXPECT_EQ(rec_.count("new-fin"), 1);
  EXPECT_FALSE(player_->is_playing());
}

TEST_F(PlaybackSequenceTest, StartWaitsForAFinishReportUnderWay) {
  std::atomic<bool> in_report{false};
  SequenceCallbacks old_callbacks = rec_.callbacks("old-");
  old_callbacks.on_fin = [&] {
    in_report = true;
    std::this_thread::sleep_for(300ms);
    rec_.add("old-fin-end", -1);
  };
  player_->start_sequence(book_of({"One."}), 0, "", 1.0, old_callbacks);
  ASSERT_TRUE(eventually([&] { return in_report.load(); }));
  player_->start_sequence(book_of({"One.", "Two."}), 1, "", 1.0, rec_.callbacks("new-"));
  rec_.add("restart", -1);
  ASSERT_TRUE(rec_.wait_for("new-fin"));
  // The old report ended before start_sequence returned and before anything
  // of the new sequence happened.
  const auto events = rec_.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].what, "old-prog");
  EXPECT_EQ(events[1].what, "old-fin-end");
  EXPECT_EQ(rec_.count("restart"), 1);
  EXPECT_EQ(rec_.progress("new-"), std::vector<int>{1});
}

TEST_F(PlaybackSequenceTest, FinishReportMayStartTheNextSequence) {
  std::atomic<bool> restarted{false};
  Clock::duration start_took{};
  SequenceCallbacks first = rec_.callbacks("first-");
  first.on_fin = [&] {
    const auto begin = Clock::now();
    player_->start_sequence(book_of({"One.", "Two."}), 1, "", 1.0, rec_.callbacks("second-"));
    start_took = Clock::now() - begin;
    restarted = true;
  };
  player_->start_sequence(book_of({"One."}), 0, "", 1.0, first);
  ASSERT_TRUE(rec_.wait_for("second-fin"));
  ASSERT_TRUE(restarted);
  // Not held up by waiting for the very report that is starting it.
  EXPECT_LT(start_took, 1500ms);
  EXPECT_EQ(rec_.progress("second-"), std::vector<int>{1});
}

TEST_F(PlaybackSequenceTest, RestartWithoutStopReplacesTheRunningSequence) {
  // A replaced sequence never clears its successor's flag and never calls its
  // own on_fin.
  engine_->long_plays["Long zero."] = 30;
  player_->start_sequence(book_of({"Long zero.", "One."}), 0, "", 1.0, rec_.callbacks("old-"));
  ASSERT_TRUE(eventually([&] { return !engine_->player_starts().empty(); }));
  engine_->long_plays["Long one."] = 30;
  player_->start_sequence(book_of({"Long zero.", "Long one."}), 1, "", 1.0, rec_.callbacks("new-"));
  ASSERT_TRUE(eventually([&] { return engine_->player_starts().size() == 2; }));
  std::this_thread::sleep_for(300ms);  // the old consumer has long noticed its stop
  EXPECT_TRUE(player_->is_playing());
  EXPECT_EQ(rec_.count("old-fin"), 0);
  EXPECT_TRUE(testing::process_gone(engine_->player_starts()[0].pid));
  player_->stop();
  ASSERT_TRUE(rec_.wait_for("new-fin"));
  EXPECT_EQ(rec_.count("old-fin"), 0);
}

TEST_F(PlaybackSequenceTest, AtMostFiveFilesWaitBehindALongSentence) {
  std::vector<std::string> sentences;
  for (int i = 0; i < 20; ++i) sentences.push_back("Sentence " + std::to_string(i) + ".");
  engine_->long_plays["Sentence 0."] = 30;
  player_->start_sequence(book_of(sentences), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(eventually([&] { return engine_->created_count() >= 7; }));
  // Give an unbounded producer time to show itself.
  std::this_thread::sleep_for(700ms);
  // One playing, five queued, one made and waiting for room.
  EXPECT_EQ(engine_->created_count(), 7u);
  EXPECT_EQ(engine_->live_files(), 7u);
  player_->stop();
  ASSERT_TRUE(rec_.wait_for("fin"));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  EXPECT_EQ(engine_->created_count(), 7u);
  EXPECT_EQ(rec_.progress(), std::vector<int>{0});
}

TEST_F(PlaybackSequenceTest, DestroyingThePlayerStopsWhatItPlays) {
  engine_->long_plays["Long."] = 30;
  player_->start_sequence(book_of({"Long.", "Next."}), 0, "", 1.0, rec_.callbacks());
  ASSERT_TRUE(eventually([&] { return !engine_->player_starts().empty(); }));
  player_.reset();
  EXPECT_TRUE(eventually([&] { return testing::process_gone(engine_->player_starts()[0].pid); }));
  EXPECT_TRUE(eventually([&] { return engine_->idle(); }));
  // The sequence still reports its end, and the recorder must outlive it.
  EXPECT_TRUE(rec_.wait_for("fin"));
  EXPECT_EQ(rec_.progress(), std::vector<int>{0});
}

}  // namespace
}  // namespace owlore
