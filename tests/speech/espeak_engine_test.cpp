// EspeakEngine against the real speech libraries, through its real workers,
// in a fresh home and temporary directory with no sound server.
#include "core/speech/espeak_engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/base/text.h"
#include "core/speech/voice_choice.h"
#include "tests/speech/child_processes.h"
#include "tests/speech/scoped_env.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using testing::children;
using testing::lines_of;

// The leading hyphen is part of the spoken text, so the cases also cover a sentence that begins
// the way a command-line option does.
constexpr const char* kEnglish = "-The quick brown fox jumps over the lazy dog.";
constexpr const char* kJapanese = "私は三本の木を見た。";

// A voice of every family, with a sentence in its language.
struct VoiceCase {
  const char* voice;
  const char* text;
};
// A new entry must take between one and six seconds to speak at speed 1.0, because the first test
// checks the length of its play file against those limits.
const VoiceCase kVoiceCases[] = {
    {"gmw/en-US", kEnglish}, {"flite/slt", kEnglish}, {"flite/awb", kEnglish},
    {"flite/rms", kEnglish}, {"flite/kal16", kEnglish}, {"jpx/ja", kJapanese},
};

// Each test gets a new fixture, so the directories start out empty and what is left in them was
// put there by that test. Engines are made in the test bodies, after SetUp has changed the
// environment and before the members are destroyed.
class EspeakEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary files land in a directory the test owns, which is what lets tests end by checking
    // that tmp_ has no entries.
    env_.set("TMPDIR", tmp_.path().string());
    env_.set("HOME", home_.path().string());
    // Sound clients look for the user's own sound server under this directory; without the
    // variable they cannot find it there.
    env_.unset("XDG_RUNTIME_DIR");
  }
  // Reads the file as 16-bit samples in the machine's byte order. The size is halved rounding
  // down, so an odd last byte is dropped: five bytes give two samples. An empty file gives an
  // empty vector.
  std::vector<int16_t> samples_of_raw(const fs::path& raw) {
    const std::string bytes = testing::read_file(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  testing::ScopedEnv env_;
  testing::ScratchDir tmp_{"owlore-espeak-tmp"};
  testing::ScratchDir home_{"owlore-espeak-home"};
  testing::ScratchDir work_{"owlore-espeak-work"};
};

// Speaks each sentence three ways (play file, raw file, samples in memory) and checks them against
// each other: the play file gives the expected duration, the raw file must match it, and
// synthesize must return exactly the raw file's samples.
TEST_F(EspeakEngineTest, SpeaksASentenceIntoAPlayFileAndARawFile) {
  EspeakEngine engine;
  for (const VoiceCase& c : kVoiceCases) {
    SCOPED_TRACE(c.voice);
    const std::string play = engine.generate_play_file(c.text, c.voice, 1.0);
    EXPECT_EQ(fs::path(play).extension(), ".wav");
    // libsndfile wants the format field to be zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(play.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    const double play_seconds = static_cast<double>(info.frames) / info.samplerate;
    // A short sentence: between one and six seconds at normal speed.
    EXPECT_GT(play_seconds, 1.0);
    EXPECT_LT(play_seconds, 6.0);
    // The caller owns the play file. Left here, it would make the check of tmp_ at the end of the
    // test fail.
    fs::remove(play);

    const fs::path raw = work_.path() / "sentence.raw";
    ::testing::internal::CaptureStderr();
    engine.generate_raw_file(c.text, c.voice, 1.0, raw.string());
    const auto log = lines_of(::testing::internal::GetCapturedStderr());
    // At 24000 samples a second and two bytes a sample, three seconds of speech are 144000 bytes.
    // The tolerance below is then 0.02 * 3 + 0.01 = 0.07 seconds.
    const auto bytes = fs::file_size(raw);
    EXPECT_EQ(bytes % 2, 0u);
    // Same speech, so the same duration: 48000 bytes per second only if the
    // samples really are 16-bit mono at 24000 Hz.
    EXPECT_NEAR(static_cast<double>(bytes) / 48000.0, play_seconds, 0.02 * play_seconds + 0.01);
    // An ASSERT, because the lines after it index the log. A chunk that succeeds logs two lines:
    // one before synthesis and one with the size of the result.
    ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
    // The length is in code points, not bytes: the Japanese sentence counts as 10, though it takes
    // 30 bytes in UTF-8.
    EXPECT_EQ(log[0], "[DEBUG-Espeak] Synthesizing chunk length " +
                          std::to_string(code_point_count(c.text)) + " with voice '" + c.voice + "'...");
    EXPECT_EQ(log[1], "[DEBUG-Espeak] Extracted " + std::to_string(bytes) + " bytes of raw audio.");
    EXPECT_EQ(engine.synthesize(c.text, c.voice, 1.0), samples_of_raw(raw));
  }
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(EspeakEngineTest, SpeedChangesDurationInEveryFamily) {
  EspeakEngine engine;
  for (const char* voice : {"gmw/en-US", "flite/slt", "jpx/ja", ""}) {
    SCOPED_TRACE(voice);
    // One side has to be a std::string; comparing two const char* would compare addresses instead
    // of the names.
    const std::string text = voice == std::string("jpx/ja") ? "一二三四五六七八。" : "One two three four five six seven eight.";
    const auto slow = engine.synthesize(text, voice, 0.5);
    const auto fast = engine.synthesize(text, voice, 3.0);
    // Without this check an engine that gave nothing at high speed would pass, since the
    // comparison below would only ask that slow be more than zero.
    EXPECT_GT(fast.size(), 0u);
    // The two speeds are a factor of six apart, yet only more than double the length is asked for,
    // so a family need not scale its duration exactly.
    EXPECT_GT(slow.size(), 2 * fast.size());
  }
}

TEST_F(EspeakEngineTest, LongTextIsSpokenInChunksOf800CodePointsAndBlankChunksAreSkipped) {
  EspeakEngine engine;
  // 800 blanks, then a word: one chunk spoken, the second.
  ::testing::internal::CaptureStderr();
  const auto one = engine.synthesize(std::string(800, ' ') + "Hello.", "gmw/en-US", 1.0);
  // Space, tab and the ideographic space all count as blank. This call must give no samples and
  // add no "Synthesizing chunk" line to the log.
  const auto none = engine.synthesize(" \t\u3000", "gmw/en-US", 1.0);
  std::string text;
  while (code_point_count(text) < 1600) text += "A cat sat. ";
  // The repeated phrase is 11 characters, so the loop stops at 1606. Cutting to 1600 and adding
  // one letter gives 1601, which must split into 800, 800 and 1. Cutting by bytes is right here
  // because the text is ASCII.
  text = text.substr(0, 1600) + "I";
  const auto three = engine.synthesize(text, "gmw/en-US", 1.0);
  const auto log = lines_of(::testing::internal::GetCapturedStderr());
  EXPECT_GT(one.size(), 0u);
  EXPECT_TRUE(none.empty());
  std::vector<std::string> starts;
  for (const auto& line : log) {
    if (line.find("Synthesizing chunk") != std::string::npos) starts.push_back(line);
  }
  // One chunk from the first call, none from the blank text and three from the long one.
  ASSERT_EQ(starts.size(), 4u) << ::testing::PrintToString(log);
  // The space after the number matters: without it "length 1" would also match a length such as
  // 100.
  EXPECT_NE(starts[0].find("length 6 "), std::string::npos);
  EXPECT_NE(starts[1].find("length 800 "), std::string::npos);
  EXPECT_NE(starts[2].find("length 800 "), std::string::npos);
  EXPECT_NE(starts[3].find("length 1 "), std::string::npos);
}

TEST_F(EspeakEngineTest, EmptyVoiceIsTheAutomaticVoiceOfTheBooksLanguage) {
  EspeakEngine engine;
  // No book language has been set yet, so the choice rests on the text alone.
  EXPECT_EQ(engine.voice_for("Hello there.", ""), "flite/slt");
  engine.set_book_language({"fr"});
  EXPECT_EQ(engine.voice_for("Bonjour à tous.", ""), "roa/fr");
  // Comparing samples with == relies on the engine giving identical output for the same text,
  // voice and speed; many tests here depend on that.
  EXPECT_EQ(engine.synthesize("Bonjour à tous.", "", 1.0), engine.synthesize("Bonjour à tous.", "roa/fr", 1.0));
  // A book labelled English whose text is Japanese is read in Japanese.
  engine.set_book_language({"en"});
  EXPECT_EQ(engine.voice_for(kJapanese, ""), "jpx/ja");
  EXPECT_EQ(engine.voice_for("مرحبا بكم في الكتاب", ""), "sem/ar");
  EXPECT_EQ(engine.synthesize(kJapanese, "", 1.0), engine.synthesize(kJapanese, "jpx/ja", 1.0));
}

// Under the automatic voice a sentence that mixes scripts is one utterance
// per script, each in its own voice, and is heard as those utterances one
// after the other; a chosen voice speaks the whole sentence.
TEST_F(EspeakEngineTest, EachScriptOfAMixedSentenceIsSpokenByItsOwnVoice) {
  EspeakEngine engine;
  engine.set_book_language({"ja", "ja"});
  const std::string mixed = "Makefile \u3092\u4F7F\u3046\u3002";  // Makefile を使う。
  const auto heard = engine.utterances(mixed, "");
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].voice, "flite/slt");
  // The space stays with the Latin part, so the utterances joined together give back the whole
  // sentence.
  EXPECT_EQ(heard[0].text, "Makefile ");
  EXPECT_EQ(heard[1].voice, "jpx/ja");
  // The expected result is the two parts spoken separately and joined directly, so an added pause
  // or a dropped sample between them would show as a difference.
  std::vector<int16_t> expected = engine.synthesize("Makefile ", "flite/slt", 1.0);
  const std::vector<int16_t> japanese = engine.synthesize("\u3092\u4F7F\u3046\u3002", "jpx/ja", 1.0);
  expected.insert(expected.end(), japanese.begin(), japanese.end());
  EXPECT_EQ(engine.synthesize(mixed, "", 1.0), expected);
  // The play file holds the same samples.
  const std::string play = engine.generate_play_file(mixed, "", 1.0);
  SF_INFO info{};
  SNDFILE* f = sf_open(play.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  // One sample per frame is enough because the file is mono. sf_read_short counts samples, not
  // frames, and for the same reason its result can be compared with info.frames.
  std::vector<int16_t> played(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_read_short(f, played.data(), info.frames), info.frames);
  sf_close(f);
  fs::remove(play);
  EXPECT_EQ(played, expected);
  // Capitals the Japanese voice spells, as it should, and keeps.
  EXPECT_EQ(engine.utterances("UTF-8 \u5909\u63DB", "").size(), 1u);
  // A voice the user chose speaks everything.
  const auto chosen = engine.utterances(mixed, "jpx/ja");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].voice, "jpx/ja");
}

TEST_F(EspeakEngineTest, UnknownVoiceFallsBackToTheAutomaticVoiceWithOneLogLine) {
  EspeakEngine engine;
  const fs::path raw = work_.path() / "out.raw";
  ::testing::internal::CaptureStderr();
  // 907 code points, so two chunks of 800 and 107. With two lines for each chunk, the five
  // expected log lines leave room for a single message about the missing voice, however many
  // chunks there are.
  engine.generate_raw_file(std::string(900, 'a') + " Hello.", "nonexistent", 1.0, raw.string());
  const auto log = lines_of(::testing::internal::GetCapturedStderr());
  EXPECT_GT(fs::file_size(raw), 0u);
  ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "[DEBUG-Espeak] Voice 'nonexistent' is not installed; using the automatic voice.");
  EXPECT_EQ(log[1], "[DEBUG-Espeak] Synthesizing chunk length 800 with voice 'flite/slt'...");

  ::testing::internal::CaptureStderr();
  const auto fallback = engine.synthesize("Hello.", "nonexistent", 1.0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fallback, engine.synthesize("Hello.", "", 1.0));
  ::testing::internal::CaptureStderr();
  const std::string play = engine.generate_play_file("Hello.", "nonexistent", 1.0);
  ::testing::internal::GetCapturedStderr();
  // A plain PCM WAV header takes 44 bytes, so a larger file holds samples too.
  EXPECT_GT(fs::file_size(play), 44u);
  fs::remove(play);
  EXPECT_TRUE(tmp_.entries().empty());
}

// The worker is replaced by a program that ends without answering. The raw file path logs the
// failure, tries once more and then skips the chunk without throwing, while a play file reports
// the same failure as SpeechError.
TEST_F(EspeakEngineTest, AWorkerThatDiesFailsTheChunkTwiceAndItIsSkipped) {
  EspeakEngine engine(std::chrono::milliseconds(10), fs::path(OWLORE_TEST_DIR) / "fake_bin/broken-speech-worker");
  const fs::path raw = work_.path() / "out.raw";
  ::testing::internal::CaptureStderr();
  engine.generate_raw_file("Hello.", "gmw/en-US", 1.0, raw.string());
  const auto log = lines_of(::testing::internal::GetCapturedStderr());
  // The skipped chunk still leaves a file behind, with nothing in it.
  EXPECT_EQ(fs::file_size(raw), 0u);
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "[DEBUG-Espeak] Synthesizing chunk length 6 with voice 'gmw/en-US'...");
  EXPECT_EQ(log[1], "[DEBUG-Espeak] Synthesis ERROR! broken-speech-worker ended unexpectedly");
  EXPECT_EQ(log[2], "[DEBUG-Espeak] Retrying chunk (Attempt 1)...");
  EXPECT_EQ(log[3], log[0]);
  EXPECT_EQ(log[4], log[1]);
  EXPECT_EQ(log[5], "[DEBUG-Espeak] EspeakEngine Error (Skipped chunk). Voice 'gmw/en-US', chunk length 6.");

  EXPECT_THROW(engine.generate_play_file("Hello.", "gmw/en-US", 1.0), SpeechError);
  // With no working worker to ask, the list shrinks to the two entries the engine can name by
  // itself.
  EXPECT_EQ(engine.get_voices(), (std::vector<VoiceEntry>{automatic_voice_entry(), EspeakEngine::fallback_voice()}));
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(EspeakEngineTest, MissingWorkerGivesTheFallbackListAndFailsPlayFiles) {
  // Constructing the engine with a path that does not exist must not throw; the failure may appear
  // only when a worker is needed.
  EspeakEngine engine(std::chrono::milliseconds(10), work_.path() / "no-such-worker");
  EXPECT_EQ(engine.get_voices(), (std::vector<VoiceEntry>{automatic_voice_entry(), EspeakEngine::fallback_voice()}));
  EXPECT_THROW(engine.generate_play_file("Hello.", "", 1.0), SpeechError);
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(EspeakEngineTest, CancelStopsBetweenChunks) {
  EspeakEngine engine;
  const CancelToken cancel = CancelToken::make();
  // The token is cancelled before the call, so even a text of a single chunk must end in Cancelled
  // rather than in samples.
  cancel.cancel();
  EXPECT_THROW(engine.synthesize("Hello.", "gmw/en-US", 1.0, cancel), Cancelled);
}

TEST_F(EspeakEngineTest, VoicesAreAutomaticThenJapaneseThenByNameWithFlite) {
  const auto voices = EspeakEngine().get_voices();
  ASSERT_GT(voices.size(), 10u);
  EXPECT_EQ(voices[0], automatic_voice_entry());
  EXPECT_EQ(voices[0].name, "Automatic (the book's language)");
  EXPECT_EQ(voices[1], EspeakEngine::fallback_voice());
  for (const char* flite : {"flite: slt (English, US, female)", "flite: awb (English, Scottish, male)",
                            "flite: rms (English, US, male)", "flite: kal16 (English, US, male)"}) {
    EXPECT_TRUE(std::any_of(voices.begin(), voices.end(), [&](const VoiceEntry& v) { return v.name == flite; }))
        << flite;
  }
  // The first two entries have fixed places, so sorting starts at index 2 and the first pair
  // compared is 2 and 3. Case is ignored, and equal names may stand side by side.
  for (std::size_t i = 3; i < voices.size(); ++i) {
    EXPECT_LE(to_lower(voices[i - 1].name), to_lower(voices[i].name)) << voices[i].name;
    EXPECT_EQ(voices[i].type, "local");
  }
  // Names with "ja" inside (Azerbaijani, Gujarati) are no longer Japanese.
  const auto azerbaijani = std::find_if(voices.begin(), voices.end(),
                                        [](const VoiceEntry& v) { return v.name.find("Azerbaijani") != std::string::npos; });
  ASSERT_NE(azerbaijani, voices.end());
  EXPECT_GT(azerbaijani - voices.begin(), 2);
}

TEST_F(EspeakEngineTest, ConcurrentCallsGiveTheSameSamplesAsSerialCalls) {
  EspeakEngine engine;
  const std::vector<std::pair<std::string, std::string>> work = {
      {"Call me Ishmael.", "gmw/en-US"}, {"Some years ago, never mind how long.", "flite/kal16"},
      {kJapanese, "jpx/ja"},             {"It is a way I have of driving off the spleen.", "gmw/en-GB-x-rp"},
      {"Bonjour à tous.", "roa/fr"},     {"Whenever I find myself growing grim.", "flite/slt"},
      {"Guten Tag.", "gmw/de"},          {"There now is your insular city.", ""},
  };
  std::vector<std::vector<int16_t>> serial;
  // The reference samples are made before the threads start, on the same engine, so its workers
  // have already spoken with these voices when the concurrent calls begin.
  for (const auto& [text, voice] : work) serial.push_back(engine.synthesize(text, voice, 1.2));

  // results[t][i]: thread t's samples of work item i.
  std::vector<std::vector<std::vector<int16_t>>> results(4, std::vector<std::vector<int16_t>>(work.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop changes it. The rest is captured by reference, which
    // holds because the threads are joined before those variables go away.
    threads.emplace_back([&, t] {
      // Each thread walks the list from its own start, so that every worker
      // meets the voices in another order than the serial calls did.
      for (std::size_t k = 0; k < work.size(); ++k) {
        // Thread 1 starts at item 2 and goes 2, 3, ... 7, 0, 1; thread 3 starts at item 6.
        const std::size_t i = (k + 2 * t) % work.size();
        results[t][i] = engine.synthesize(work[i].first, work[i].second, 1.2);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < work.size(); ++i) {
    // Two empty results would compare equal, so the reference must hold samples for the comparison
    // to mean something.
    EXPECT_FALSE(serial[i].empty()) << work[i].second;
    for (const auto& thread_results : results) EXPECT_EQ(thread_results[i], serial[i]) << work[i].second;
  }
}

// Ctrl+C in a terminal reaches every process of the foreground group, the
// workers too; the program cancels for itself. A worker must not die of it
// and then count as a failed synthesis.
TEST_F(EspeakEngineTest, TheTerminalsInterruptLeavesTheWorkersSpeaking) {
  EspeakEngine engine;
  const auto before = engine.synthesize(kEnglish, "gmw/en-US", 1.0);
  const std::vector<pid_t> workers = children();
  ASSERT_FALSE(workers.empty());
  // The signal goes to each child by its own number, not to the process group, which would
  // interrupt the test program as well.
  for (const pid_t pid : workers) ::kill(pid, SIGINT);
  // Gives a worker that would die of the signal time to do so before its state is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const pid_t pid : workers) EXPECT_TRUE(testing::running(pid)) << pid;
  ::testing::internal::CaptureStderr();
  std::vector<std::vector<int16_t>> after;
  // As many syntheses as there were children, rather than one, so that more than one of the
  // signalled workers may be put to use.
  for (std::size_t i = 0; i < workers.size(); ++i) after.push_back(engine.synthesize(kEnglish, "gmw/en-US", 1.0));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // A dead worker could be hidden by a retry that succeeds with the same samples, so the log is
  // searched for the error line as well.
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  for (const auto& samples : after) EXPECT_EQ(samples, before);
}

TEST_F(EspeakEngineTest, NoFileInHomeOrTmpAndNoSoundServerOrDevice) {
  // A sound server that would notice any client.
  const fs::path socket_path = work_.path() / "pulse.sock";
  // Non-blocking, so that the accept at the end returns at once when nobody has connected instead
  // of waiting forever.
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure was zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  // Set once the socket is listening and before the engine exists, so a worker that used the
  // PulseAudio library would be led to this socket.
  env_.set("PULSE_SERVER", "unix:" + socket_path.string());

  // Children that were already there are left out below, so only processes started since then are
  // examined.
  const std::vector<pid_t> before = children();
  {
    EspeakEngine engine;
    for (const VoiceCase& c : kVoiceCases) {
      ::testing::internal::CaptureStderr();
      EXPECT_FALSE(engine.synthesize(c.text, c.voice, 1.0).empty()) << c.voice;
      ::testing::internal::GetCapturedStderr();
      const std::string play = engine.generate_play_file(c.text, c.voice, 1.0);
      fs::remove(play);
    }
    // While the workers still run: none holds a sound device or library.
    std::size_t workers = 0;
    for (pid_t pid : children()) {
      if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
      ++workers;
      // The maps file lists the shared libraries loaded into the process, so a sound library shows
      // up here even if it was never used to play anything.
      const std::string maps = testing::read_file("/proc/" + std::to_string(pid) + "/maps");
      EXPECT_EQ(maps.find("libpulse"), std::string::npos);
      EXPECT_EQ(maps.find("libpcaudio"), std::string::npos);
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor closed since the listing gives an empty path through the error code instead
        // of an exception, and an empty path passes the check below.
        const fs::path target = fs::read_symlink(fd.path(), ec);
        // rfind with position 0 tests for a prefix: a path under /dev/snd gives 0, another path
        // gives npos.
        EXPECT_NE(target.string().rfind("/dev/snd", 0), 0u) << target;
      }
    }
    // Without a worker found, the checks in the loop would have passed without looking at
    // anything.
    EXPECT_GE(workers, 1u);
  }
  EXPECT_LT(::accept(server, nullptr, nullptr), 0);
  // EAGAIN means that no connection was waiting, which tells this result apart from an accept that
  // failed for another reason.
  EXPECT_EQ(errno, EAGAIN);
  ::close(server);
  // Checked after the engine's block has ended, so files left behind by its shutdown would be
  // noticed too.
  EXPECT_TRUE(tmp_.entries().empty()) << ::testing::PrintToString(tmp_.entries());
  EXPECT_TRUE(home_.entries().empty()) << ::testing::PrintToString(home_.entries());
}

}  // namespace
}  // namespace owlore
