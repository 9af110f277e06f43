// MacEngine against the fake `say` in fake_bin/, which honours the documented
// contract of the real command and can be told to fail.
#include "core/speech/mac_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/speech/scoped_env.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;

// Both scratch directories are created before SetUp points TMPDIR at one of them, so they lie side
// by side in the system's temporary directory. tmp_ receives only what the engine writes there;
// the log, the listing and the output files go to work_, so that a test can ask for tmp_ to hold
// no files.
class MacEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // The fake's directory comes first, so that it is found before any real `say` further along
    // the path.
    env_.set("PATH", std::string(OWLORE_TEST_DIR) + "/fake_bin:" + (path ? path : "/usr/bin:/bin"));
    env_.set("TMPDIR", tmp_.path().string());
    env_.set("FAKE_SAY_LOG", (work_.path() / "say.log").string());
    env_.set("FAKE_SAY_STATE", work_.path().string());
    // A switch left over from the calling shell would change how the fake behaves in every test,
    // so each one starts out unset.
    for (const char* name : {"FAKE_SAY_LISTING", "FAKE_SAY_LIST_STATUS", "FAKE_SAY_FAIL_MATCH",
                             "FAKE_SAY_FAIL_ONCE_MATCH", "FAKE_SAY_NOWAV_MATCH", "FAKE_SAY_NOFILE_MATCH"}) {
      env_.unset(name);
    }
  }

  // The fake is given the path of a file rather than the text itself, so a listing may hold
  // several lines or bytes that are not UTF-8.
  void set_listing(const std::string& text) {
    const fs::path file = work_.path() / "listing.txt";
    std::ofstream(file) << text;
    env_.set("FAKE_SAY_LISTING", file.string());
  }

  // Arguments of every run of `say`, without the time stamps.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    // A log line is a time stamp, a space and the arguments: "12.5 -v Kyoko" becomes "-v Kyoko".
    // If `say` never ran there is no log, read_file gives an empty text and the result is empty.
    for (const auto& line : lines_of(read_file(work_.path() / "say.log"))) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  std::vector<double> run_times() const {
    std::vector<double> out;
    // std::stod stops at the space after the time stamp, so the arguments behind it do no harm.
    for (const auto& line : lines_of(read_file(work_.path() / "say.log"))) out.push_back(std::stod(line));
    return out;
  }

  // Declared first and therefore destroyed last: the old environment returns after both
  // directories are gone.
  testing::ScopedEnv env_;
  testing::ScratchDir tmp_{"owlore-mac-tmp"};
  testing::ScratchDir work_{"owlore-mac-work"};
};

std::vector<std::string> ids_of(const std::vector<VoiceEntry>& voices) {
  std::vector<std::string> ids;
  for (const auto& v : voices) ids.push_back(v.id);
  return ids;
}

TEST_F(MacEngineTest, VoiceListing) {
  // The one entry expected whenever the listing yields no usable voice.
  const VoiceEntry kyoko{"Kyoko", "Mac: Kyoko (ja_JP)", "local"};
  struct Case {
    std::string name;
    std::optional<std::string> listing;  // absent: `say` prints nothing
    std::vector<VoiceEntry> expected;
  };
  // Jamie precedes Kyoko because the name itself contains "ja"; within each group the order of the
  // listing is kept. One invalid byte discards the whole listing, so the valid Alex line of the
  // last case is lost too and only the fallback remains.
  const std::vector<Case> cases = {
      {"four voices, ja first",
       "Alex                en_US    # Most people recognize me by my voice.\n"
       "Jamie               en_GB    # Hello, my name is Jamie.\n"
       "Kyoko               ja_JP    # こんにちは、私の名前はKyokoです。\n"
       "Anna                de_DE    # Hallo, ich heiße Anna.\n",
       {{"Jamie", "Mac: Jamie (en_GB)", "local"},
        kyoko,
        {"Alex", "Mac: Alex (en_US)", "local"},
        {"Anna", "Mac: Anna (de_DE)", "local"}}},
      {"empty and single-field lines make no entry", "\nLonely\n   \nDaniel en_GB\n",
       {{"Daniel", "Mac: Daniel (en_GB)", "local"}}},
      {"nothing printed", std::nullopt, {kyoko}},
      {"only unusable lines", "x\n\n", {kyoko}},
      {"output that is no UTF-8 cannot be read", "Alex en_US\nBad\xFF en_US\n", {kyoko}},
  };
  for (const Case& c : cases) {
    if (c.listing) {
      set_listing(*c.listing);
    } else {
      // An earlier case may have set a listing, which would otherwise still be in force here.
      env_.unset("FAKE_SAY_LISTING");
    }
    EXPECT_EQ(MacEngine().get_voices(), c.expected) << c.name;
  }
}

TEST_F(MacEngineTest, ListingExitStatusIsNotExamined) {
  set_listing("Daniel en_GB # hello\n");
  env_.set("FAKE_SAY_LIST_STATUS", "1");
  EXPECT_EQ(ids_of(MacEngine().get_voices()), std::vector<std::string>{"Daniel"});
}

TEST_F(MacEngineTest, MissingCommandGivesKyoko) {
  // work_ holds no `say`, and with PATH reduced to it neither the fake nor a real command can be
  // found.
  env_.set("PATH", work_.path().string());
  EXPECT_EQ(ids_of(MacEngine().get_voices()), std::vector<std::string>{"Kyoko"});
}

TEST_F(MacEngineTest, PlayFileIsSpokenFromStandardInputWithVoiceAndSpeed) {
  MacEngine engine;
  // A leading hyphen would be read as an option if the text were an argument;
  // the fake rejects every argument it does not know.
  const std::string path = engine.generate_play_file("-v is not an option", "", 1.4);
  EXPECT_EQ(fs::path(path).extension(), ".aiff");
  // In the run's own directory below the user's one in the temporary directory.
  EXPECT_EQ(fs::path(path).parent_path().parent_path().parent_path(), tmp_.path());
  EXPECT_EQ(read_file(path), "FORM-v is not an option");
  // The two spaces after -v surround the empty voice, which is passed as an argument of its own.
  // 1.4 has no exact binary form and lies slightly below its decimal value, so 175 * 1.4 ends just
  // under 245 and is cut to 244. The single entry also shows that one run makes the whole file.
  EXPECT_EQ(runs(), std::vector<std::string>{"-v  -r 244 -o " + path});
  fs::remove(path);
}

TEST_F(MacEngineTest, FailedPlayFileThrowsAndLeavesNoFile) {
  env_.set("FAKE_SAY_FAIL_MATCH", "bad");
  MacEngine engine;
  EXPECT_THROW(engine.generate_play_file("a bad sentence", "Kyoko", 1.0), SpeechError);
  EXPECT_TRUE(tmp_.entries().empty());
  // The second way to fail: the command cannot be started at all, where above it ran and reported
  // an error.
  env_.set("PATH", work_.path().string());
  EXPECT_THROW(engine.generate_play_file("no command", "Kyoko", 1.0), SpeechError);
  EXPECT_TRUE(tmp_.entries().empty());
}

// What a healthy run appends for one chunk: its bytes, padded to whole samples.
std::string spoken(const std::string& chunk) { return chunk + (chunk.size() % 2 ? std::string(1, '\0') : ""); }

std::string executing(std::size_t length) {
  return "[DEBUG-Mac] Executing 'say' (WAV) for chunk length " + std::to_string(length) + "...";
}

// Each case runs generate_raw_file once and compares the audio, the number of runs and the log. A
// failed command is tried a second time and its chunk then left out, while a run that succeeds
// without a usable WAV file is not repeated. Neither makes the call throw.
TEST_F(MacEngineTest, RawFileChunksAndFailures) {
  const std::string a800(800, 'a'), b800(800, 'b');
  const std::string kyoko_args = "-v Kyoko -r 175 -o ";
  struct Case {
    std::string name;
    std::string text;
    std::map<std::string, std::string> env;
    std::string expected_raw;
    std::size_t expected_runs;
    std::vector<std::string> expected_log;  // "WAV" lines are matched by prefix
  };
  const std::string wav_size = "[DEBUG-Mac] WAV file size: ";
  // A healthy run logs three lines: executing, WAV size, extracted bytes. Samples are two bytes
  // wide, so "c" counts as 2 bytes and "flaky" as 6. In the case that fails twice, the three runs
  // are one for the 800 a's and two for "bad!".
  const std::vector<Case> cases = {
      {"empty text runs nothing", "", {}, "", 0, {}},
      {"blank text runs nothing", " \t\xE3\x80\x80\n", {}, "", 0, {}},
      {"1601 characters in three runs, in order",
       a800 + b800 + "c",
       {},
       a800 + b800 + spoken("c"),
       3,
       {executing(800), wav_size, "[DEBUG-Mac] Extracted 800 bytes of raw audio.", executing(800), wav_size,
        "[DEBUG-Mac] Extracted 800 bytes of raw audio.", executing(1), wav_size,
        "[DEBUG-Mac] Extracted 2 bytes of raw audio."}},
      {"blank first chunk is skipped",
       std::string(800, ' ') + "word",
       {},
       "word",
       1,
       {executing(4), wav_size, "[DEBUG-Mac] Extracted 4 bytes of raw audio."}},
      {"chunk failing twice is missing",
       a800 + "bad!",
       {{"FAKE_SAY_FAIL_MATCH", "bad"}},
       a800,
       3,
       {executing(800), wav_size, "[DEBUG-Mac] Extracted 800 bytes of raw audio.", executing(4),
        "[DEBUG-Mac] 'say' Command ERROR! stderr: synthesis failed", "[DEBUG-Mac] Retrying chunk (Attempt 1)...",
        executing(4), "[DEBUG-Mac] 'say' Command ERROR! stderr: synthesis failed",
        "[DEBUG-Mac] MacEngine Error (Skipped chunk). Command failed: say -v Kyoko -r 175 -o "}},
      {"chunk failing once succeeds on the second attempt",
       "flaky",
       {{"FAKE_SAY_FAIL_ONCE_MATCH", "flaky"}},
       spoken("flaky"),
       2,
       {executing(5), "[DEBUG-Mac] 'say' Command ERROR! stderr: first attempt failed",
        "[DEBUG-Mac] Retrying chunk (Attempt 1)...", executing(5), wav_size,
        "[DEBUG-Mac] Extracted 6 bytes of raw audio."}},
      {"no WAV file costs one run", "odd", {{"FAKE_SAY_NOWAV_MATCH", "odd"}}, "", 1,
       {executing(3), wav_size, "[DEBUG-Mac] Wave Processing Error: "}},
      {"missing WAV file is passed over silently", "gone", {{"FAKE_SAY_NOFILE_MATCH", "gone"}}, "", 1,
       {executing(4)}},
      {"text beginning with a hyphen", "-f /etc/passwd", {}, "-f /etc/passwd", 1,
       {executing(14), wav_size, "[DEBUG-Mac] Extracted 14 bytes of raw audio."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so a case's failure switch is withdrawn before the next case
    // begins.
    testing::ScopedEnv case_env;
    for (const auto& [k, v] : c.env) case_env.set(k, v);
    // runs() reads the whole log, so the runs of earlier cases have to go before this case is
    // counted.
    fs::remove(work_.path() / "say.log");
    // Lies in the directory the fake was given for its state; cleared so that no case starts with
    // a failure already recorded.
    fs::remove(work_.path() / "failed-once");
    const fs::path output = work_.path() / "out.raw";
    // Even a text that runs nothing has to replace the old content: the first two cases expect an
    // empty file.
    std::ofstream(output) << "stale content";

    ::testing::internal::CaptureStderr();
    // The 10 ms replace the default pause of about a second before a second attempt, which would
    // slow down the cases that retry.
    MacEngine(std::chrono::milliseconds(10)).generate_raw_file(c.text, "Kyoko", 1.0, output.string());
    const auto log = lines_of(::testing::internal::GetCapturedStderr());

    EXPECT_EQ(read_file(output), c.expected_raw);
    const auto args = runs();
    EXPECT_EQ(args.size(), c.expected_runs);
    for (const auto& a : args) {
      EXPECT_EQ(a.rfind(kyoko_args, 0), 0u) << a;
      EXPECT_NE(a.find(".wav --data-format=LEI16@24000"), std::string::npos) << a;
    }
    // Stops the test here on a mismatch, because the loop below uses the index of one list in the
    // other.
    ASSERT_EQ(log.size(), c.expected_log.size()) << ::testing::PrintToString(log);
    // rfind with position 0 tests for a prefix. File sizes, error details and temporary paths
    // vary, so the expected lines end before them.
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].rfind(c.expected_log[i], 0), 0u) << log[i];
    EXPECT_TRUE(tmp_.entries().empty()) << "temporary WAV files left behind";
  }
}

TEST_F(MacEngineTest, SecondAttemptComesAboutOneSecondLater) {
  env_.set("FAKE_SAY_FAIL_MATCH", "bad");
  const fs::path output = work_.path() / "out.raw";
  ::testing::internal::CaptureStderr();
  // Built without a pause of its own, so the default one is measured.
  MacEngine().generate_raw_file("bad", "", 2.8, output.string());
  const auto log = lines_of(::testing::internal::GetCapturedStderr());
  const auto times = run_times();
  ASSERT_EQ(times.size(), 2u);
  // Only a lower bound, a little under a second: a busy machine may take longer without failing
  // the test.
  EXPECT_GE(times[1] - times[0], 0.9);
  EXPECT_TRUE(fs::exists(output));
  // A skipped chunk is no error to the caller, who gets an existing but empty file.
  EXPECT_EQ(fs::file_size(output), 0u);
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
  // logged.
  ASSERT_FALSE(log.empty());
  // The failed command is logged as run: an empty voice is still passed.
  EXPECT_NE(log.back().find("Command failed: say -v  -r 489 -o " + tmp_.path().string()), std::string::npos)
      << log.back();
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(MacEngineTest, UnwritableOutputIsReported) {
  EXPECT_THROW(MacEngine().generate_raw_file("text", "", 1.0, (work_.path() / "no/such/dir.raw").string()),
               SpeechError);
  // The output is found to be unwritable before any speech is made, so no run is wasted.
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace owlore
