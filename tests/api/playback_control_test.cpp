// Playback control through the dispatch table, with the real player, a fake
// engine and a fake audio player command.
#include <gtest/gtest.h>

#include <thread>

#include "api_fakes.h"
#include "core/base/text.h"

namespace owlore {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::ApiRig;
using test::Clock;
using test::read_file;

// Shortest pause accepted between the stop and the new start when a click jumps to another
// sentence. It is compared with greater-or-equal only, so a slow machine cannot fail the test,
// while a start that comes too early does.
constexpr auto kJumpPause = std::chrono::milliseconds(200);
// Lower bound again, for the wait before reading starts anew after a skip during playback or after
// the settings close.
constexpr auto kRestartDelay = std::chrono::milliseconds(300);

// Loads a text book of `lines` sentences through the open dialog and forgets
// the scripts of the load.
std::filesystem::path open_book(ApiRig& rig, int lines, const std::string& title = "Book") {
  const auto book = test::write_text_book(rig.dir.path(), title, "Writer", lines);
  // The answer has to be in place before the call, because the method asks for it while it runs.
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  // An ASSERT leaves the function without a value, which one that returns a path cannot do. A
  // wrong count is therefore only recorded, and the test goes on.
  EXPECT_EQ(rig.api->sentences().size(), static_cast<std::size_t>(lines));
  // From here a test can compare the whole list of scripts, since nothing from the load is left in
  // it.
  rig.host.clear();
  return book;
}

// Time of the n-th (0-based) evaluation of script.
std::optional<Clock::time_point> time_of(const ApiRig& rig, const std::string& script, int n = 0) {
  for (const auto& e : rig.host.evaluations()) {
    // The count goes down only on a match, because && stops at the first false operand. With n = 1
    // the first match lowers n to 0 and the second one is returned.
    if (e.script == script && n-- == 0) return e.at;
  }
  // Callers dereference the result directly, so they must first have waited for the script to
  // arrive.
  return std::nullopt;
}

bool stopped(ApiRig& rig) {
  // Polls instead of reading once, so that playback may end a moment after the call that stops it
  // has returned.
  return test::eventually([&] { return !rig.api->is_playing(); });
}

TEST(Playback, PlaysToTheEndRecordingEverySentenceAsItStarts) {
  ApiRig rig;
  const auto book = open_book(rig, 3, "Zoë");
  // At every highlight the history file must already hold that sentence.
  std::vector<std::string> history_at_highlight;
  // The file is read inside the observer, at the moment of each highlight. Reading it after
  // playback would show only the last position and could not tell whether the save came before or
  // after the highlight.
  rig.host.set_observer([&](const std::string& script) {
    if (script.rfind("highlightSentence(", 0) == 0) {
      history_at_highlight.push_back(read_file(rig.data_dir / "history.json"));
    }
  });
  // A null argument is the Play button: it names no sentence, so reading starts at the current
  // index, here 0.
  rig.call("toggle_play", json::array({nullptr}));
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  EXPECT_EQ(rig.host.scripts(), (std::vector<std::string>{"setPlayState(true)", "highlightSentence(0)",
                                                          "highlightSentence(1)", "highlightSentence(2)",
                                                          "setPlayState(false)"}));
  // The observer holds a reference to the local vector. It is removed before the vector is
  // checked, so the second run below adds nothing to it.
  rig.host.set_observer({});
  // The history is compared byte for byte: two-space indent, the last opened file first, then the
  // book's own entry. The ë of the title is part of the path and is expected as plain UTF-8, so a
  // save that escaped it would fail here.
  const std::string head = "{\n  \"last_opened_file\": \"" + book.string() + "\",\n  \"" + book.string() + "\": ";
  ASSERT_EQ(history_at_highlight.size(), 3u);
  // Beside each position, the sentence rules it was counted under.
  const std::string rules = ",\n  \"sentence_rules\": {\n    \"" + book.string() + "\": 2\n  }\n}";
  // The three snapshots differ in the position alone: 0 at the first highlight, 1 at the second, 2
  // at the third.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(history_at_highlight[i], head + std::to_string(i) + rules);
  // After the last of three sentences the index stays at 2 instead of running on to 3, so Play has
  // a sentence to start from.
  EXPECT_EQ(rig.api->current_idx(), 2);

  const auto calls = rig.engine->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(rig.host.messages().empty());  // sound works: nothing to tell
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].text, trim(rig.api->sentences()[i]));  // the player speaks sentences trimmed
    EXPECT_EQ(calls[i].voice, "");  // the defaults, since nothing was saved
    EXPECT_EQ(calls[i].rate, 1.0);
  }

  // Play after the end starts at the last sentence again.
  rig.host.clear();
  rig.call("toggle_play", json::array({nullptr}));
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  EXPECT_EQ(rig.host.scripts(),
            (std::vector<std::string>{"setPlayState(true)", "highlightSentence(2)", "setPlayState(false)"}));
}

TEST(Playback, PlayWithoutABookTurnsThePlayStateOnAndOff) {
  ApiRig rig;
  rig.call("toggle_play", json::array({nullptr}));
  // With nothing to read the sequence still reports its end. Otherwise the page would go on
  // showing playback.
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  EXPECT_EQ(rig.host.scripts(), (std::vector<std::string>{"setPlayState(true)", "setPlayState(false)"}));
  // Without a book there is no path to keep a position under, so the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "history.json"));
}

TEST(Playback, SettingsWithoutVoiceOrSpeedPlayWithTheirDefaults) {
  // Declared before the rig and so destroyed after it, because the rig works on this folder.
  test::TempDir dir;
  // The voice has the wrong type, a number, and the speed is absent. Both must come out as the
  // defaults, the empty voice and 1.0, without an error that stops playback.
  test::write_file(dir.path() / "settings.json", R"({"voice": 5, "theme": "dark"})");
  ApiRig rig(dir.path());
  open_book(rig, 1);
  rig.call("toggle_play", json::array({nullptr}));
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  ASSERT_EQ(rig.engine->calls().size(), 1u);
  EXPECT_EQ(rig.engine->calls()[0].voice, "");
  EXPECT_EQ(rig.engine->calls()[0].rate, 1.0);
}

TEST(Playback, PauseJumpAndResumeFollowTheTransitions) {
  // The slow player keeps sentence 5 current while the next calls arrive. With a quick one
  // playback could have moved on to 6, and the second click on 5 would be a jump instead of a
  // pause.
  ApiRig rig({}, {}, test::slow_player_command());
  open_book(rig, 20);

  // Paused, a click on sentence 5 plays from there.
  rig.call("toggle_play", json::array({5}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(5)"));
  EXPECT_TRUE(rig.api->is_playing());

  // Playing, a click on the sentence being read pauses.
  rig.call_and_wait("toggle_play", json::array({5}));
  EXPECT_TRUE(stopped(rig));
  EXPECT_EQ(rig.host.scripts().back(), "setPlayState(false)");

  // Paused, Play resumes at the current sentence.
  rig.host.clear();
  rig.call("toggle_play", json::array({nullptr}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(5)"));

  // Playing, a click on another sentence stops, waits and plays from there.
  rig.host.clear();
  // Taken before the call, so that the measured time covers the whole of the wait.
  const auto clicked = Clock::now();
  rig.call("toggle_play", json::array({9}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(9)"));
  auto scripts = rig.host.scripts();
  // Guards the index below. At least three scripts are due, the stop, the start and the highlight,
  // and a further stop report may stand among them.
  ASSERT_GE(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], "setPlayState(false)");
  // A jump must start one sequence only; a second start would mean two readers at work on the same
  // book.
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "setPlayState(true)"), 1);
  EXPECT_GE(*time_of(rig, "setPlayState(true)") - clicked, kJumpPause);
  // Stricter than the line above, since the stop is reported after the click: the pause has to lie
  // between the stop and the start, not merely somewhere after the click.
  EXPECT_GE(*time_of(rig, "setPlayState(true)") - *time_of(rig, "setPlayState(false)"), kJumpPause);
  EXPECT_EQ(rig.api->current_idx(), 9);

  // Playing, Play pauses.
  rig.call_and_wait("toggle_play", json::array({nullptr}));
  EXPECT_TRUE(stopped(rig));
  // A click past the end while paused starts at the beginning.
  rig.host.clear();
  // Twenty sentences have the indexes 0 to 19, so 20 is the first one past the end. Here it wraps
  // to the beginning, whereas go_to_sentence holds such an index at the last sentence.
  rig.call("toggle_play", json::array({20}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(0)"));
  rig.call_and_wait("toggle_play", json::array({nullptr}));
  EXPECT_TRUE(stopped(rig));
}

TEST(Skip, WhilePausedMovesTheHighlightButSavesNothing) {
  ApiRig rig;
  open_book(rig, 4);
  const auto history = read_file(rig.data_dir / "history.json");
  // The steps build on each other, each starting where the last one ended. From 2, a step of 5
  // would reach 7 and is held at 3, the last of four sentences; from there -9 is held at 0.
  const struct {
    int n;
    int expected;
  } steps[] = {{-1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 3}, {-1, 2}, {5, 3}, {-9, 0}};
  for (const auto& step : steps) {
    rig.host.clear();
    rig.call_and_wait("skip", json::array({step.n}));
    EXPECT_EQ(rig.api->current_idx(), step.expected) << step.n;
    // A step that cannot move, such as -1 at sentence 0, still sends its highlight.
    EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{"highlightSentence(" + std::to_string(step.expected) + ")"});
    EXPECT_FALSE(rig.api->is_skip_busy());
  }
  // Looking around while paused must not lose the saved place, so the file is the same as after
  // the load, byte for byte.
  EXPECT_EQ(read_file(rig.data_dir / "history.json"), history);
  EXPECT_TRUE(rig.engine->calls().empty());

  // Without a book the index stays at 0.
  ApiRig empty;
  empty.call_and_wait("skip", json::array({1}));
  EXPECT_EQ(empty.host.scripts(), std::vector<std::string>{"highlightSentence(0)"});
}

// Paragraph breaks are blank sentences: Previous, Next, a click on one,
// Play and the saved place all land on sentences with words.
TEST(BlankSentences, NavigationAndPlaybackLandOnSentencesWithWords) {
  ApiRig rig;
  const auto book = rig.dir.path() / "Paragraphs - Writer.txt";
  test::write_file(book, "One.\n\nTwo.\n\n\n\nThree.\n");
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  // The three empty lines before "Three." become one blank sentence, just like the single one
  // after "One.". Words are thus at 0, 2 and 4 and breaks at 1 and 3, which the numbers below rely
  // on.
  ASSERT_EQ(rig.api->sentences(), (std::vector<std::string>{"One.\n", "\n", "Two.\n", "\n", "Three."}));

  // A skip counts sentences with words, not indexes: 2 from sentence 0 passes 2 and lands on 4,
  // where plain addition would give 2. At either end the index stays on the outermost sentence
  // with words.
  const struct {
    int n;
    int expected;
  } steps[] = {{1, 2}, {1, 4}, {1, 4}, {-1, 2}, {-1, 0}, {-1, 0}, {2, 4}, {-5, 0}};
  for (const auto& step : steps) {
    rig.call_and_wait("skip", json::array({step.n}));
    EXPECT_EQ(rig.api->current_idx(), step.expected) << step.n;
  }

  // A click on the break after "Two." plays "Three."; the break before it
  // is a pause, with no highlight of its own.
  rig.host.clear();
  rig.call("toggle_play", json::array({3}));
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  EXPECT_EQ(rig.host.scripts(),
            (std::vector<std::string>{"setPlayState(true)", "highlightSentence(4)", "setPlayState(false)"}));

  // From the start, the breaks are passed over: highlights and the saved
  // place only ever name sentences with words.
  std::vector<std::string> saved;
  rig.host.set_observer([&](const std::string& script) {
    // One entry is added for each highlight, so the size of the list also shows that no break was
    // highlighted.
    if (script.rfind("highlightSentence(", 0) == 0) saved.push_back(read_file(rig.data_dir / "history.json"));
  });
  rig.host.clear();
  rig.call("toggle_play", json::array({1}));
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  rig.host.set_observer({});
  EXPECT_EQ(rig.host.scripts(), (std::vector<std::string>{"setPlayState(true)", "highlightSentence(2)",
                                                          "highlightSentence(4)", "setPlayState(false)"}));
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(rig.api->history()[book.string()], 4);
  // One call comes from the click on the break at 3 and two from this run, for sentences 2 and 4.
  // The breaks do not reach the engine.
  EXPECT_EQ(rig.engine->calls().size(), 3u);
}

TEST(BlankSentences, APlaceSavedOnABreakResumesAtTheWordsAfterIt) {
  ApiRig rig;
  const auto book = rig.dir.path() / "Paragraphs - Writer.txt";
  test::write_file(book, "One.\n\nTwo.\n\nThree.\n");
  // The first instance goes before the file is written, so that nothing it saves can replace the
  // planted place. The restart then brings up one that reads the file.
  rig.api.reset();
  // Index 3 is the break between "Two." at 2 and "Three." at 4.
  Store::save_json(rig.data_dir / "history.json", ordered_json{{"last_opened_file", book.string()}, {book.string(), 3}});
  rig.restart();
  rig.call_and_wait("init_app");
  EXPECT_EQ(rig.api->current_idx(), 4);
  // The page must be given the moved place as well; sending the saved 3 would leave it on a break
  // while the player stands at 4.
  EXPECT_NE(rig.host.scripts().back().find("\"start_idx\":4"), std::string::npos) << rig.host.scripts().back();
}

TEST(GoToSentence, WhilePausedMarksTheSentenceClampedToTheBook) {
  ApiRig rig;
  open_book(rig, 5);
  const auto history = read_file(rig.data_dir / "history.json");
  // The indexes are absolute, so the order of the cases does not matter. For five sentences 99 is
  // held at 4 and -7 at 0, and the fraction of 2.9 is cut off, not rounded.
  const struct {
    json idx;
    int expected;
  } cases[] = {{3, 3}, {0, 0}, {4, 4}, {99, 4}, {-7, 0}, {2.9, 2}};
  for (const auto& c : cases) {
    rig.host.clear();
    rig.call_and_wait("go_to_sentence", json::array({c.idx}));
    EXPECT_EQ(rig.api->current_idx(), c.expected) << c.idx;
    EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{"highlightSentence(" + std::to_string(c.expected) + ")"});
  }
  rig.host.clear();
  // Text is not converted to a number, even when it looks like one: the call is ignored and the
  // page hears nothing.
  rig.call_and_wait("go_to_sentence", json::array({"2"}));
  EXPECT_TRUE(rig.host.scripts().empty());
  EXPECT_EQ(read_file(rig.data_dir / "history.json"), history);
  EXPECT_TRUE(rig.engine->calls().empty());
}

TEST(GoToSentence, DuringPlaybackPlaysOnFromTheChosenSentence) {
  ApiRig rig({}, {}, test::slow_player_command());
  open_book(rig, 30);
  rig.call("toggle_play", json::array({1}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(1)"));
  rig.host.clear();
  // The list was emptied just before, so both highlights awaited below belong to this call.
  rig.call("go_to_sentence", json::array({20}));
  // The restart's own highlight, then the sequence's report of the sentence.
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(20)", 2));
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(true)"));
  EXPECT_TRUE(rig.api->is_playing());
  EXPECT_EQ(rig.api->current_idx(), 20);
  rig.call_and_wait("toggle_play", json::array({nullptr}));
}

TEST(Skip, DuringPlaybackRestartsOnceAfterTheDelayWhateverElseArrives) {
  ApiRig rig({}, {}, test::slow_player_command());
  open_book(rig, 10);
  rig.call("toggle_play", json::array({4}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(4)"));
  rig.host.clear();

  const auto pressed = Clock::now();
  std::vector<std::thread> presses;
  // Eight presses from eight threads count as one. If each of them moved the index, it would run
  // from 4 to the last sentence, 9; the test expects 5, so presses that arrive during a pending
  // restart are dropped.
  for (int i = 0; i < 8; ++i) presses.emplace_back([&] { rig.call("skip", json::array({1})); });
  for (auto& t : presses) t.join();
  // The busy flag is up only while the restart is pending, so it is polled for and not read once.
  EXPECT_TRUE(test::eventually([&] { return rig.api->is_skip_busy(); }));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(5)", 2));
  // Waiting until all work is done gives a second restart, if there were one, the time to show up
  // in the list.
  rig.api->wait_idle();

  // One restart: the restart's own highlight, the play state, the report.
  auto scripts = rig.host.scripts();
  std::erase(scripts, "setPlayState(false)");  // the stopped sequence's finish report
  EXPECT_EQ(scripts, (std::vector<std::string>{"highlightSentence(5)", "setPlayState(true)", "highlightSentence(5)"}));
  // The first of the two highlights is measured, from a time taken before any thread began. That
  // way the delay is checked for whichever press won.
  EXPECT_GE(*time_of(rig, "highlightSentence(5)") - pressed, kRestartDelay);
  EXPECT_EQ(rig.api->current_idx(), 5);
  EXPECT_FALSE(rig.api->is_skip_busy());
  EXPECT_TRUE(rig.api->is_playing());

  // Previous at the first sentence restarts that same sentence.
  rig.call_and_wait("toggle_play", json::array({0}));  // a jump to sentence 0
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(0)"));
  rig.host.clear();
  // From 0 the step of -1 is held at 0, yet it still goes through the full restart, which is why
  // two highlights of the same sentence follow.
  rig.call_and_wait("skip", json::array({-1}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(0)", 2));
  EXPECT_EQ(rig.api->current_idx(), 0);
  rig.call_and_wait("toggle_play", json::array({nullptr}));
}

TEST(Skip, PlayDuringAPendingRestartStartsAtOnceAndTheRestartReplacesIt) {
  ApiRig rig({}, {}, test::slow_player_command());
  open_book(rig, 6);
  rig.call("toggle_play", json::array({2}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(2)"));
  rig.host.clear();
  rig.call("skip", json::array({1}));
  // Play has to fall into the gap where the old sequence has ended and the new one has not begun.
  // Pressed any earlier, it would pause the old sequence instead of starting one.
  ASSERT_TRUE(test::eventually([&] { return rig.api->is_skip_busy() && !rig.api->is_playing(); }));
  // The restart has not happened yet, so the index is still the old one.
  rig.call("toggle_play", json::array({nullptr}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(3)", 2));
  rig.api->wait_idle();
  const auto scripts = rig.host.scripts();
  // The list was cleared after the first start, so this highlight can only come from the Play
  // pressed in the gap. It shows that Play did not wait for the restart.
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "highlightSentence(2)"), scripts.end());
  EXPECT_EQ(rig.api->current_idx(), 3);
  EXPECT_TRUE(rig.api->is_playing());
  EXPECT_FALSE(rig.api->is_skip_busy());
  rig.call_and_wait("toggle_play", json::array({nullptr}));
  EXPECT_TRUE(stopped(rig));
}

TEST(Settings, ClosingAfterCancelResumesWithThePreviousVoice) {
  ApiRig rig({}, {}, test::slow_player_command());
  open_book(rig, 3);
  // Voice and speed differ from the defaults and from the preview below, so each speech call can
  // be told apart by its voice.
  rig.call_and_wait("save_settings_dict", json::array({json{{"voice", "v1"}, {"rate_val", 0.5}}}));
  rig.call("toggle_play", json::array({1}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(1)"));
  rig.call_and_wait("on_settings_open");
  rig.call_and_wait("preview_voice", json::array({"v2", 2.0}));
  rig.call_and_wait("on_settings_close", json::array({false}));
  // The scripts are not cleared in this test: the first highlight is that of the original start,
  // the other two are the restart's own and the sequence's report.
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(1)", 3));
  // The first sentence spoken after the preview is the resumed one, in the saved voice.
  const auto after_preview = [&] {
    const auto calls = rig.engine->calls();
    auto preview = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.voice == "v2"; });
    // Empty as long as the preview has not been spoken or nothing follows it, so that the iterator
    // is not moved past the end. The wait below repeats the search until the resumed sentence has
    // reached the engine.
    return preview == calls.end() || preview + 1 == calls.end() ? std::optional<test::SpeechCall>()
                                                                : std::optional(*(preview + 1));
  };
  ASSERT_TRUE(test::eventually([&] { return after_preview().has_value(); }));
  const auto resumed = *after_preview();
  EXPECT_EQ(resumed.voice, "v1");
  EXPECT_EQ(resumed.rate, 0.5);
  EXPECT_EQ(resumed.text, trim(rig.api->sentences()[1]));
  rig.call_and_wait("toggle_play", json::array({nullptr}));
}

TEST(Settings, ClosingAfterSaveResumesTheSentenceWithTheNewVoice) {
  ApiRig rig({}, {}, test::slow_player_command());
  open_book(rig, 6);
  rig.call("toggle_play", json::array({3}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(3)"));

  rig.host.clear();
  rig.call_and_wait("on_settings_open");
  EXPECT_TRUE(stopped(rig));
  // Opening the settings stops playback but remembers that it was running; the close relies on
  // this to decide whether to resume.
  EXPECT_TRUE(rig.api->was_playing_before_settings());
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));

  // The page saves, then reports the close; the settings file must hold the
  // new voice before playback comes back.
  std::string settings_at_restart;
  // Reads the settings at the moment playback returns. A look at the file after the test could not
  // show that the save came first.
  rig.host.set_observer([&](const std::string& script) {
    if (script == "setPlayState(true)") settings_at_restart = read_file(rig.data_dir / "settings.json");
  });
  rig.call_and_wait("save_settings_dict", json::array({json{{"voice", "v2"}, {"rate_val", 1.5}}}));
  const auto closed = Clock::now();
  rig.call("on_settings_close", json::array({true}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(3)", 2));
  rig.api->wait_idle();
  rig.host.set_observer({});
  EXPECT_NE(settings_at_restart.find("\"voice\": \"v2\""), std::string::npos);
  EXPECT_GE(*time_of(rig, "highlightSentence(3)") - closed, kRestartDelay);
  // The close uses up the memory of the interrupted playback, so it does not linger after the
  // resume.
  EXPECT_FALSE(rig.api->was_playing_before_settings());
  const auto calls = rig.engine->calls();
  ASSERT_FALSE(calls.empty());
  // Before the save the voice was the empty default, so the first call with v2 is the resumed
  // sentence.
  auto resumed = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.voice == "v2"; });
  ASSERT_NE(resumed, calls.end());
  EXPECT_EQ(resumed->text, trim(rig.api->sentences()[3]));
  EXPECT_EQ(resumed->rate, 1.5);
  rig.call_and_wait("toggle_play", json::array({nullptr}));
}

TEST(Settings, OpeningAndClosingWhilePausedStartsNothing) {
  ApiRig rig;
  open_book(rig, 3);
  rig.call_and_wait("on_settings_open");
  EXPECT_FALSE(rig.api->was_playing_before_settings());
  rig.call_and_wait("on_settings_close", json::array({false}));
  // The argument tells a save from a cancel. Neither may start playback that was not running when
  // the settings were opened.
  rig.call_and_wait("on_settings_close", json::array({true}));
  EXPECT_TRUE(rig.host.scripts().empty());
  EXPECT_TRUE(rig.engine->calls().empty());
  EXPECT_FALSE(rig.api->is_playing());
}

TEST(Preview, SpeaksTheCurrentSentenceOrAFixedTextWithTheGivenVoice) {
  ApiRig rig;
  rig.call("preview_voice", json::array({"v2", 2}));  // a whole number where a real is expected
  ASSERT_TRUE(rig.host.wait_for_script("setPreviewState(false)"));
  ASSERT_EQ(rig.engine->calls().size(), 1u);
  EXPECT_EQ(rig.engine->calls()[0].text, "Voice preview.");
  EXPECT_EQ(rig.engine->calls()[0].voice, "v2");
  EXPECT_EQ(rig.engine->calls()[0].rate, 2.0);

  open_book(rig, 3);
  // Moves off sentence 0, so that a preview that simply took the first sentence would be noticed.
  rig.call_and_wait("skip", json::array({1}));
  rig.call("preview_voice", json::array({"v1", 0.75}));
  // Opening the second book cleared the scripts, so this wait cannot be met by the end of the
  // first preview.
  ASSERT_TRUE(rig.host.wait_for_script("setPreviewState(false)"));
  ASSERT_EQ(rig.engine->calls().size(), 2u);
  EXPECT_EQ(rig.engine->calls()[1].text, rig.api->sentences()[1]);  // exactly as stored
  EXPECT_EQ(rig.engine->calls()[1].rate, 0.75);
  // The stored settings are not touched by a preview.
  EXPECT_EQ(rig.api->settings()["voice"], "");
}

TEST(Preview, StopEndsARunningPreview) {
  ApiRig rig({}, {}, test::slow_player_command());
  rig.call_and_wait("preview_voice", json::array({"v1", 1.0}));
  // Makes sure that the preview has reached the engine; a stop sent earlier might find nothing to
  // end.
  ASSERT_TRUE(test::eventually([&] { return !rig.engine->calls().empty(); }));
  rig.call_and_wait("stop_preview");
  EXPECT_TRUE(rig.host.wait_for_script("setPreviewState(false)"));
}

TEST(OpenBook, OpeningABookWhilePlayingStopsPlaybackFirst) {
  ApiRig rig({}, {}, test::slow_player_command());
  const auto first = open_book(rig, 5, "First");
  rig.call("toggle_play", json::array({2}));
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(2)"));
  rig.host.clear();

  const auto second = test::write_text_book(rig.dir.path(), "Second", "Writer", 4);
  rig.host.answer_open({second.string()});
  rig.call_and_wait("open_file_dialog");
  EXPECT_TRUE(stopped(rig));
  const auto scripts = rig.host.scripts();
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "setPlayState(false)");
  // The new book is drawn last, after the stop, so no late report of the old playback can follow
  // it on the page.
  EXPECT_EQ(scripts.back().rfind("renderBook(", 0), 0u);
  EXPECT_EQ(rig.api->current_idx(), 0);
  const auto history = rig.api->history();
  // The old book keeps the place where it was interrupted. The new one gets an entry only once one
  // of its sentences is played.
  EXPECT_EQ(history[first.string()], 2);
  EXPECT_FALSE(history.contains(second.string()));
}

std::string no_device_player() { return std::string(OWLORE_TEST_DIR) + "/fake_player_no_device.sh"; }

// A player that cannot play (no device, no sound server, not installed) ends
// playback at the first sentence with one message that says what to do.
TEST(NoSound, PlaybackStopsAtTheFirstFailureWithOneMessage) {
  // One player starts and then fails, the other cannot be started at all. The page must see the
  // same four scripts in both cases; only the detail of the message differs.
  const struct {
    std::string name;
    std::string player;
    std::string detail_part;
  } cases[] = {
      {"fails as aplay does without a device", no_device_player(), "no sound device or no sound server"},
      {"is not installed", "/nonexistent/owlore-test-player", "No audio player was found"},
  };
  for (const auto& c : cases) {
    ApiRig rig({}, {}, c.player);
    // Twelve sentences leave room for the failure to repeat: a sequence that ignored it would
    // highlight 1, 2 and so on within the wait below.
    const auto book = open_book(rig, 12);
    rig.call("toggle_play", json::array({nullptr}));
    ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)")) << c.name;
    rig.api->wait_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time enough to race through the book
    EXPECT_FALSE(rig.api->is_playing()) << c.name;
    EXPECT_EQ(rig.host.scripts(), (std::vector<std::string>{"setPlayState(true)", "highlightSentence(0)",
                                                            "alert('OwLore cannot play sound.')",
                                                            "setPlayState(false)"}))
        << c.name;
    const auto messages = rig.host.messages();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].text, "OwLore cannot play sound.");
    EXPECT_NE(messages[0].detail.find(c.detail_part), std::string::npos) << messages[0].detail;
    EXPECT_NE(messages[0].detail.find(c.player), std::string::npos) << messages[0].detail;
    EXPECT_NE(messages[0].detail.find("Install"), std::string::npos) << messages[0].detail;
    // The place is saved as a sentence starts, before any sound is due, so the entry is there
    // although nothing was heard.
    EXPECT_EQ(rig.api->history()[book.string()], 0) << c.name;
  }
}

TEST(NoSound, PreviewReturnsTheButtonAndSaysWhy) {
  ApiRig rig({}, {}, no_device_player());
  rig.call("preview_voice", json::array({"v1", 1.0}));
  ASSERT_TRUE(rig.host.wait_for_script("setPreviewState(false)"));
  rig.api->wait_idle();
  // The message comes before the button is given back, and there is just one, as in playback. No
  // play state is sent, since a preview is not playback.
  EXPECT_EQ(rig.host.scripts(),
            (std::vector<std::string>{"alert('OwLore cannot play sound.')", "setPreviewState(false)"}));
  ASSERT_EQ(rig.host.messages().size(), 1u);
  EXPECT_NE(rig.host.messages()[0].detail.find("fake_player_no_device.sh"), std::string::npos);
}

}  // namespace
}  // namespace owlore
