// Speech figures for the in-process engine (its worker pool), over
// sentences of Moby-Dick:
//   BM_TimeToFirstSound  start_sequence until the first player starts, against
//                        the engine's own time for the first sentence
//   BM_PerCallOverhead   300 sentences spoken one call each, against the same
//                        text spoken in one call
//   BM_Parallel          the 300 sentences from two threads against one
// Each benchmark runs once and reports its figures as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_player.h"
#include "core/metadata/metadata_parser.h"
#include "core/base/text.h"
#include "core/metadata/book.h"
#include "core/speech/espeak_engine.h"

namespace {

using namespace owlore;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// 300 sentences of Moby-Dick from "Call me Ishmael." on.
const std::vector<std::string>& sentences() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    bool started = false;
    for (const auto& chapter : MetadataParser::parse_book(std::string(OWLORE_BOOKS_DIR) + "/idpf-moby-dick.epub").chapters) {
      for (const auto& s : chapter.sentences) {
        started = started || s.find("Call me Ishmael") != std::string::npos;
        if (started && !is_blank(s) && out.size() < 300) out.emplace_back(trim(s));
      }
    }
    return out;
  }();
  return list;
}

// The voice measured: espeak-ng's English, the fastest, where a per-call
// cost shows most. (The automatic voice reads English with flite's slt,
// about eight times slower to synthesize; BM_TimeToFirstSound uses it.)
const char* const kVoices[] = {"gmw/en-US"};

// Runs fn with standard output sent to /dev/null (the engine logs every chunk).
template <typename Fn>
void quietly(Fn&& fn) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  fn();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

void BM_TimeToFirstSound(benchmark::State& state) {
  auto engine = std::make_shared<EspeakEngine>();
  const fs::path dir = fs::temp_directory_path() / ("owlore-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "started";
  ::mkfifo(fifo.c_str(), 0600);
  // The fake player announces its start through the FIFO and exits.
  const fs::path player_script = dir / "player";
  std::ofstream(player_script) << "#!/bin/sh\necho started > '" << fifo.string() << "'\n";
  fs::permissions(player_script, fs::perms::owner_all);

  std::vector<double> first_sound, engine_alone;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      const auto t0 = Clock::now();
      const std::string path = engine->generate_play_file(sentences()[0], "", 1.0);
      engine_alone.push_back(ms_since(t0));
      fs::remove(path);

      AudioPlayer player(engine, player_script.string());
      const auto t1 = Clock::now();
      player.start_sequence(Book::from_chapters({{"", sentences()}}), 0, "", 1.0, {});
      const int fd = ::open(fifo.c_str(), O_RDONLY);  // blocks until the first player writes
      char buf[16];
      (void)!::read(fd, buf, sizeof buf);
      first_sound.push_back(ms_since(t1));
      ::close(fd);
      player.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  state.counters["first_sound_ms"] = median(first_sound);
  state.counters["engine_first_sentence_ms"] = median(engine_alone);
  state.counters["overhead_ms"] = median(first_sound) - median(engine_alone);
  fs::remove_all(dir);
}
BENCHMARK(BM_TimeToFirstSound)->Iterations(1)->Unit(benchmark::kMillisecond);


void BM_PerCallOverhead(benchmark::State& state) {
  const char* voice = kVoices[state.range(0)];
  EspeakEngine engine;
  std::string whole;
  for (const auto& s : sentences()) whole += s + " ";
  double per_sentence_ms = 0, one_call_ms = 0;
  std::size_t per_sentence_samples = 0, one_call_samples = 0;
  for (auto _ : state) {
    quietly([&] {
      engine.synthesize("Warm up.", voice, 1.0);
      auto t = Clock::now();
      for (const auto& s : sentences()) per_sentence_samples += engine.synthesize(s, voice, 1.0).size();
      per_sentence_ms = ms_since(t);
      t = Clock::now();
      one_call_samples = engine.synthesize(whole, voice, 1.0).size();
      one_call_ms = ms_since(t);
    });
  }
  state.SetLabel(*voice ? voice : "automatic");
  state.counters["sentences"] = static_cast<double>(sentences().size());
  state.counters["per_sentence_s"] = per_sentence_ms / 1000;
  state.counters["one_call_s"] = one_call_ms / 1000;
  state.counters["ratio"] = per_sentence_ms / one_call_ms;
  state.counters["audio_s"] = static_cast<double>(per_sentence_samples) / 24000;
  state.counters["one_call_audio_s"] = static_cast<double>(one_call_samples) / 24000;
}
BENCHMARK(BM_PerCallOverhead)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// Wall time to speak every sentence once, shared by `threads` threads.
double speak_all(EspeakEngine& engine, const char* voice, int threads) {
  std::atomic<std::size_t> next{0};
  const auto t = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      for (std::size_t k; (k = next++) < sentences().size();) engine.synthesize(sentences()[k], voice, 1.0);
    });
  }
  for (auto& th : pool) th.join();
  return ms_since(t);
}

void BM_Parallel(benchmark::State& state) {
  const char* voice = kVoices[state.range(0)];
  EspeakEngine engine;
  double one_ms = 0, two_ms = 0;
  for (auto _ : state) {
    quietly([&] {
      engine.synthesize("Warm up.", voice, 1.0);
      one_ms = speak_all(engine, voice, 1);
      two_ms = speak_all(engine, voice, 2);
    });
  }
  state.SetLabel(*voice ? voice : "automatic");
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["one_thread_s"] = one_ms / 1000;
  state.counters["two_threads_s"] = two_ms / 1000;
  state.counters["speedup"] = one_ms / two_ms;
}
BENCHMARK(BM_Parallel)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
