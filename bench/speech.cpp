// Speech and playback figures for a 200-sentence English text with espeak-ng:
//   BM_TimeToFirstSound  start_sequence until the first player starts, against
//                        the engine's own time for the first sentence
//   BM_RawFile200        generate_raw_file over the sentences, against
//                        espeak-ng run directly on the same sentences
//   BM_ProcessStart      the cost of starting a process per sentence
// Each benchmark runs once and reports its figures as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_player.h"
#include "core/speech/espeak_engine.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace {

using namespace owlore;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU seconds used so far by this process and by its waited-for children.
double cpu_seconds() {
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// 200 sentences of Alice's Adventures in Wonderland, from its first chapter on.
bool book_found() { return fs::exists(std::string(OWLORE_BOOKS_DIR) + "/gutenberg-11-alice.txt"); }

const std::vector<std::string>& sentences() {
  static const std::vector<std::string> list = [] {
    std::ifstream in(std::string(OWLORE_BOOKS_DIR) + "/gutenberg-11-alice.txt");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    const auto start = text.find("Alice was beginning");
    if (start != std::string::npos) text = text.substr(start);
    text = std::regex_replace(text, std::regex("\\s+"), " ");
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (out.size() < 200 && pos < text.size()) {
      std::size_t end = text.find_first_of(".!?", pos);
      if (end == std::string::npos) break;
      std::string s = text.substr(pos, end + 1 - pos);
      pos = end + 1;
      s.erase(0, s.find_first_not_of(' '));
      if (s.size() >= 20) out.push_back(s);
    }
    // Without the book (a checkout without the shared books), a made-up text
    // of similar sentence lengths.
    static const char* const words[] = {"the", "rabbit", "hurried", "past", "a", "curious", "garden", "while",
                                        "Alice", "wondered", "about", "tea", "and", "queens", "under", "trees"};
    for (std::size_t i = 0; out.size() < 200; ++i) {
      std::string s = "Sentence " + std::to_string(i + 1) + " says";
      for (std::size_t w = 0; w < 6 + (i * 7) % 19; ++w) s += std::string(" ") + words[(i * 5 + w * 3) % 16];
      out.push_back(s + ".");
    }
    return out;
  }();
  return list;
}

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
      player.start_sequence(sentences(), 0, "", 1.0, {});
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

void BM_RawFile200(benchmark::State& state) {
  EspeakEngine engine;
  TempFile raw(".raw");
  TempFile wav(".wav");
  double ours_ms = 0, direct_ms = 0, ours_cpu = 0, direct_cpu = 0;
  std::size_t raw_bytes = 0;
  for (auto _ : state) {
    quietly([&] {
      // Alternating the two per sentence spreads the machine's other load
      // evenly over both.
      for (const std::string& s : sentences()) {
        auto t = Clock::now();
        double c = cpu_seconds();
        engine.generate_raw_file(s, "", 1.0, raw.path().string());
        ours_ms += ms_since(t);
        ours_cpu += cpu_seconds() - c;
        raw_bytes += fs::file_size(raw.path());

        ProcessOptions options;
        options.capture_output = true;
        options.stdin_text = s;
        t = Clock::now();
        c = cpu_seconds();
        Process::run({"espeak-ng", "-s", "175", "-w", wav.path().string(), "--stdin"}, options);
        direct_ms += ms_since(t);
        direct_cpu += cpu_seconds() - c;
      }
    });
  }
  state.counters["sentences"] = static_cast<double>(sentences().size());
  state.counters["from_book"] = book_found();
  state.counters["ours_s"] = ours_ms / 1000;
  state.counters["direct_s"] = direct_ms / 1000;
  state.counters["ratio"] = ours_ms / direct_ms;
  // CPU time, ours and espeak-ng's together: what the wall-clock ratio shows
  // on an otherwise idle machine.
  state.counters["ours_cpu_s"] = ours_cpu;
  state.counters["direct_cpu_s"] = direct_cpu;
  state.counters["cpu_ratio"] = ours_cpu / direct_cpu;
  state.counters["audio_s"] = static_cast<double>(raw_bytes) / 48000;
}
BENCHMARK(BM_RawFile200)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProcessStart(benchmark::State& state) {
  TempFile wav(".wav");
  std::vector<double> bare, espeak_empty, espeak_sentence;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      auto t = Clock::now();
      Process::run({"true"});
      bare.push_back(ms_since(t));

      ProcessOptions empty;
      empty.stdin_text = "";
      t = Clock::now();
      Process::run({"espeak-ng", "-s", "175", "-w", wav.path().string(), "--stdin"}, empty);
      espeak_empty.push_back(ms_since(t));

      ProcessOptions one;
      one.stdin_text = sentences()[static_cast<std::size_t>(i)];
      t = Clock::now();
      Process::run({"espeak-ng", "-s", "175", "-w", wav.path().string(), "--stdin"}, one);
      espeak_sentence.push_back(ms_since(t));
    }
  }
  state.counters["spawn_ms"] = median(bare);
  state.counters["espeak_start_ms"] = median(espeak_empty);
  state.counters["espeak_sentence_ms"] = median(espeak_sentence);
  state.counters["start_share"] = median(espeak_empty) / median(espeak_sentence);
}
BENCHMARK(BM_ProcessStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
