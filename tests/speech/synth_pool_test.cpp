// SynthPool and the worker's request loop against a stand-in worker that can
// be made to hang (fake_speech_worker.cpp): a cancel, the worker's watchdog
// and the pool's reply limit each end a hang, the pool goes on serving, and
// no process is left behind.
#include "core/speech/synth_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/speech/espeak_engine.h"
#include "tests/speech/child_processes.h"
#include "tests/speech/scoped_env.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::children;
using testing::running;

const fs::path kFakeWorker = OWLORE_FAKE_SPEECH_WORKER;

synth::Request speak(const std::string& text, const std::string& voice = "fake/voice") {
  return {synth::Op::speak, voice, 175, text};
}

// The stand-in's speech of text: its bytes, one sample each.
std::vector<std::int16_t> spoken(const std::string& text) { return {text.begin(), text.end()}; }

// A watchdog far away from what a cancel takes, so that a call that ends
// before it was ended by the cancel.
constexpr const char* kFarWatchdog = "30";
constexpr auto kWellBeforeTheWatchdog = 15s;

// Polls pred every 5 ms until it holds; false after 10 s.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class SynthPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("FAKE_SPEECH_WORKER_PIDS", (dir_.path() / "hung").string()); }

  // The processes that began to hang, as they recorded themselves.
  std::vector<pid_t> hung() const {
    std::vector<pid_t> pids;
    std::ifstream in(dir_.path() / "hung");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Waits until n processes have begun to hang.
  void wait_for_hangs(std::size_t n) const {
    ASSERT_TRUE(eventually([&] { return hung().size() >= n; })) << "the stand-in never began to hang";
  }
  // None of the processes that hung runs any longer. A fork ends when the
  // kernel tells it its worker died, a moment after the worker was reaped.
  void expect_no_hung_process() const {
    for (pid_t pid : hung()) EXPECT_TRUE(eventually([&] { return !running(pid); })) << "process " << pid << " still hangs";
  }

  testing::ScopedEnv env_;
  testing::ScratchDir dir_{"owlore-synth-pool"};
};

TEST_F(SynthPoolTest, CancelEndsTheWaitForAResponseAndKillsAndReapsTheWorker) {
  env_.set("FAKE_SPEECH_WORKER_LIMIT", kFarWatchdog);
  SynthPool pool(kFakeWorker, 1);
  ASSERT_EQ(pool.call(speak("warm")).samples, spoken("warm"));
  const std::vector<pid_t> first = children();
  ASSERT_EQ(first.size(), 1u);

  const CancelToken cancel = CancelToken::make();
  std::thread canceller([&] {
    wait_for_hangs(1);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(pool.call(speak("HANG"), cancel), Cancelled);
  // Not held up by the hung fork until its watchdog ends it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWellBeforeTheWatchdog);
  canceller.join();
  // Killed and reaped before the call returned, and its fork gone with it.
  EXPECT_TRUE(children().empty()) << ::testing::PrintToString(children());
  expect_no_hung_process();

  // The slot starts a new worker at the next call.
  EXPECT_EQ(pool.call(speak("after")).samples, spoken("after"));
  const std::vector<pid_t> second = children();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
}

TEST_F(SynthPoolTest, CancelEndsTheWaitForAFreeWorker) {
  env_.set("FAKE_SPEECH_WORKER_LIMIT", kFarWatchdog);
  SynthPool pool(kFakeWorker, 1);
  // The pool's only worker hangs for its caller.
  const CancelToken hanging = CancelToken::make();
  std::atomic<bool> hang_ended{false};
  std::thread holder([&] {
    EXPECT_THROW(pool.call(speak("HANG"), hanging), Cancelled);
    hang_ended = true;
  });
  wait_for_hangs(1);

  const CancelToken cancel = CancelToken::make();
  std::thread waiter([&] { EXPECT_THROW(pool.call(speak("queued"), cancel), Cancelled); });
  // Time for the waiter to find no free worker; a cancel before its wait
  // would end it as well, only sooner.
  std::this_thread::sleep_for(100ms);
  cancel.cancel();
  waiter.join();
  EXPECT_FALSE(hang_ended) << "the waiter was let through by the end of the hang, not by its cancel";

  hanging.cancel();
  holder.join();
  EXPECT_EQ(pool.call(speak("after")).samples, spoken("after"));
  expect_no_hung_process();
}

// A hang that nobody cancels ends in a failure of that one call, and the
// pool goes on: in the utterance's fork the worker's watchdog ends the fork
// and the worker answers; in the worker itself the pool's limit gives the
// worker up and the next call starts a new one.
TEST_F(SynthPoolTest, AHangThatNobodyCancelsFailsThatCallOnly) {
  const struct {
    const char* where;
    synth::Request request;
    const char* worker_limit;         // seconds
    std::chrono::seconds pool_limit;
    bool worker_kept;
    const char* failure;              // the failed response's error, or the SpeechError's message
  } cases[] = {
      {"in the utterance", speak("HANG"), "1", 60s, true, "the synthesis took longer than 1 s and was given up"},
      {"in the worker", speak("abc", "hang-worker"), kFarWatchdog, 1s, false,
       "fake-speech-worker gave no response within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    env_.set("FAKE_SPEECH_WORKER_LIMIT", c.worker_limit);
    {
      SynthPool pool(kFakeWorker, 1, c.pool_limit);
      ASSERT_EQ(pool.call(speak("warm")).samples, spoken("warm"));
      const std::vector<pid_t> before = children();

      std::optional<std::string> failure;
      try {
        const synth::Response response = pool.call(c.request);
        EXPECT_FALSE(response.ok);
        if (!response.ok) failure = response.error;
      } catch (const SpeechError& e) {
        failure = e.what();
      }
      EXPECT_EQ(failure, std::optional<std::string>(c.failure));
      expect_no_hung_process();

      EXPECT_EQ(pool.call(speak("after")).samples, spoken("after"));
      const std::vector<pid_t> after = children();
      EXPECT_EQ(after.size(), 1u);
      EXPECT_EQ(after == before, c.worker_kept);
    }
    EXPECT_TRUE(children().empty());
  }
}

// The engine over the stand-in: a cancel ends each kind of call at once and
// leaves no file; a hung chunk is retried once and skipped, as a failing one is.
class EngineOverHangingWorker : public SynthPoolTest {
 protected:
  void SetUp() override {
    SynthPoolTest::SetUp();
    env_.set("TMPDIR", tmp_.path().string());
  }
  testing::ScratchDir tmp_{"owlore-synth-pool-tmp"};
};

TEST_F(EngineOverHangingWorker, CancelEndsEveryKindOfCallDuringAHang) {
  env_.set("FAKE_SPEECH_WORKER_LIMIT", kFarWatchdog);
  EspeakEngine engine(10ms, kFakeWorker, 2);
  const fs::path raw = dir_.path() / "out.raw";
  const struct {
    const char* kind;
    std::function<void(const CancelToken&)> call;
  } cases[] = {
      {"play file", [&](const CancelToken& c) { engine.generate_play_file("HANG", "fake/voice", 1.0, c); }},
      {"raw file", [&](const CancelToken& c) { engine.generate_raw_file("HANG", "fake/voice", 1.0, raw.string(), c); }},
      {"samples", [&](const CancelToken& c) { engine.synthesize("HANG", "fake/voice", 1.0, c); }},
  };
  std::size_t hangs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const CancelToken cancel = CancelToken::make();
    std::thread canceller([&] {
      wait_for_hangs(++hangs);
      cancel.cancel();
    });
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(c.call(cancel), Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWellBeforeTheWatchdog);
    ::testing::internal::GetCapturedStderr();
    canceller.join();
    EXPECT_TRUE(tmp_.entries().empty()) << ::testing::PrintToString(tmp_.entries());
  }
  expect_no_hung_process();
  EXPECT_EQ(engine.synthesize("ok.", "fake/voice", 1.0), spoken("ok."));
}

TEST_F(EngineOverHangingWorker, AHungChunkIsRetriedOnceThenSkipped) {
  env_.set("FAKE_SPEECH_WORKER_LIMIT", "1");
  EspeakEngine engine(10ms, kFakeWorker, 1);
  ::testing::internal::CaptureStderr();
  const auto samples = engine.synthesize("HANG", "fake/voice", 1.0);
  const auto log = testing::lines_of(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(samples.empty());
  const std::string error = "[DEBUG-Espeak] Synthesis ERROR! the synthesis took longer than 1 s and was given up";
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[DEBUG-Espeak] Synthesizing chunk length 4 with voice 'fake/voice'...", error,
                     "[DEBUG-Espeak] Retrying chunk (Attempt 1)...",
                     "[DEBUG-Espeak] Synthesizing chunk length 4 with voice 'fake/voice'...", error,
                     "[DEBUG-Espeak] EspeakEngine Error (Skipped chunk). Voice 'fake/voice', chunk length 4."}));
  expect_no_hung_process();
  EXPECT_EQ(engine.synthesize("ok.", "fake/voice", 1.0), spoken("ok."));
}

}  // namespace
}  // namespace owlore
