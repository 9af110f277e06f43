// The whole audiobook export against the plainest pipeline that makes the
// same audiobook's audio, in one run, for each of two voices:
//   baseline_s  one synthesizer process speaking the whole text into a WAV
//               (espeak-ng, or flite with its slt voice), plus ffmpeg
//               encoding that WAV with "-aac_coder fast";
//   export_s    owlore-export of the same book (the build's, beside this
//               program): speech on every core, AAC encoding on every core
//               and muxing in-process, tags, cover, chapter marks;
//   ratio       export_s / baseline_s;
//   peak_mb     the largest memory (in 10^6 bytes) of the export, owlore-export and all its
//               descendants (the speech processes) together, sampled every
//               100 ms: the sum of their proportional set sizes, so a page
//               that several of them share (a library, the pages a fork
//               shares with its parent) counts once;
//   peak_rss_sum_mb  the same with plain resident sizes added up, which
//               counts every shared page once per process;
//   baseline_cpu_s, export_cpu_s  the processor time of each side, its
//               processes and their children together: on a machine that
//               others load too, the wall times stretch with their load,
//               the processor times much less.
// The voices: espeak-ng's English voice on both sides ("espeak"), and the
// export's default voice, which reads English with flite's slt, against one
// flite process with that voice ("default"); each comparison is of the
// pipelines, not of the voices. The book is Alice unless OWLORE_BENCH_BOOK
// names another; OWLORE_BENCH_CHAPTERS keeps only that many chapters (for a
// quick run): both sides then get those chapters' text as a plain-text book.
//
// Then an export killed at 60 % of its time (SIGKILL, as a crash or a power
// cut would end it) and started again, which goes on from its journal:
//   whole_s     the uninterrupted export (espeak-ng's English voice);
//   resumed_s   the second start, from its start to the finished file;
//   ratio       resumed_s / whole_s;
//   resumed_from_percent  where the journal let it go on from.
//
// Beside it, the AAC encoding alone: ten minutes of a voice-like sound
// written by M4bWriter with one encoder thread and with one per processor,
// in seconds of wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <thread>

#include "bench/process_memory.h"
#include "core/export/m4b_writer.h"
#include "core/system/app_dirs.h"
#include "core/metadata/metadata_parser.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path books_dir() {
  const char* dir = std::getenv("OWLORE_BOOKS_DIR");
  return dir && *dir ? fs::path(dir) : fs::path(OWLORE_BOOKS_DIR);
}

fs::path bench_book() {
  const char* book = std::getenv("OWLORE_BENCH_BOOK");
  return book && *book ? fs::path(book) : books_dir() / "gutenberg-11-alice.txt";
}

// A voice of the export and the one synthesizer process that speaks the
// same voice on the baseline's side.
struct Voice {
  std::vector<std::string> export_args;  // empty: the default voice
  bool flite = false;                    // else espeak-ng
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time (user and system) of every child this process has waited
// for and of the children they waited for. On a busy machine it says what
// each side costs when wall times stretch with the load of others.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using owlore::bench::Memory;

// root and every process below it, added up.
Memory tree_memory(pid_t root) {
  Memory total = owlore::bench::memory_of(root);
  for (pid_t pid : owlore::bench::processes_below(root)) total += owlore::bench::memory_of(pid);
  return total;
}

class PeakSampler {
 public:
  explicit PeakSampler(pid_t root) : thread_([this, root] {
    while (!stop_) {
      const Memory m = tree_memory(root);
      peak_.rss_kb = std::max(peak_.rss_kb, m.rss_kb);
      peak_.pss_kb = std::max(peak_.pss_kb, m.pss_kb);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }) {}
  ~PeakSampler() { stop(); }
  Memory stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  Memory peak_;  // the sampling thread's own until stop() has joined it
  std::thread thread_;
};

void BM_ExportAgainstOneSynthesizerAndFfmpeg(benchmark::State& state, const Voice& voice) {
  fs::path book_path = bench_book();
  owlore::ParsedBook book = owlore::MetadataParser::parse_book(book_path);
  if (book.chapters.empty()) {
    state.SkipWithError(("cannot read " + book_path.string()).c_str());
    return;
  }
  std::optional<owlore::TempFile> shortened;
  if (const char* limit = std::getenv("OWLORE_BENCH_CHAPTERS")) {
    const auto keep = static_cast<std::size_t>(std::atol(limit));
    if (keep > 0 && keep < book.chapters.size()) book.chapters.resize(keep);
  }
  std::string text;
  std::size_t sentences = 0;
  for (const auto& c : book.chapters) {
    for (const auto& s : c.sentences) text += s + "\n";
    sentences += c.sentences.size();
  }
  if (std::getenv("OWLORE_BENCH_CHAPTERS")) {
    shortened.emplace(".txt");
    std::ofstream(shortened->path(), std::ios::binary) << text;
    book_path = shortened->path();
  }
  const fs::path tool = owlore::resource_dir() / "owlore-export";
  const fs::path output = fs::temp_directory_path() / ("owlore-bench-" + std::to_string(::getpid()) + ".m4b");
  double baseline_total = 0.0, speech_total = 0.0, export_total = 0.0, baseline_cpu = 0.0, export_cpu = 0.0;
  Memory peak;
  for (auto _ : state) {
    owlore::TempFile wav(".wav");
    owlore::TempFile m4a(".m4a");
    owlore::TempFile text_file(".txt");
    std::ofstream(text_file.path(), std::ios::binary) << text;
    owlore::ProcessOptions options;
    options.capture_output = true;
    const double cpu_before = children_cpu_seconds();
    const auto speech_start = Clock::now();
    if (voice.flite) {
      owlore::Process::run({"flite", "-voice", "slt", "-f", text_file.path().string(), "-o", wav.path().string()},
                           options);
    } else {
      owlore::Process::run({"espeak-ng", "-f", text_file.path().string(), "-w", wav.path().string()}, options);
    }
    speech_total += seconds_since(speech_start);
    owlore::Process::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.path().string(), "-c:a", "aac",
                          "-aac_coder", "fast", m4a.path().string()},
                         options);
    baseline_total += seconds_since(speech_start);
    const double cpu_between = children_cpu_seconds();
    baseline_cpu += cpu_between - cpu_before;

    const auto export_start = Clock::now();
    std::vector<std::string> argv = {tool.string(), book_path.string(), output.string()};
    argv.insert(argv.end(), voice.export_args.begin(), voice.export_args.end());
    owlore::Process exporter = owlore::Process::start(argv, options);
    PeakSampler sampler(exporter.pid());
    const owlore::ProcessResult result = exporter.wait();
    const double exported = seconds_since(export_start);
    export_cpu += children_cpu_seconds() - cpu_between;
    const Memory sampled = sampler.stop();
    peak.rss_kb = std::max(peak.rss_kb, sampled.rss_kb);
    peak.pss_kb = std::max(peak.pss_kb, sampled.pss_kb);
    if (result.exit_code != 0) state.SkipWithError(("the export failed: " + result.err).c_str());
    export_total += exported;
    state.SetIterationTime(exported);
  }
  std::error_code ec;
  fs::remove(output, ec);
  const auto n = static_cast<double>(state.iterations());
  state.counters["sentences"] = static_cast<double>(sentences);
  state.counters["speech_s"] = speech_total / n;
  state.counters["baseline_s"] = baseline_total / n;
  state.counters["export_s"] = export_total / n;
  state.counters["ratio"] = export_total / baseline_total;
  state.counters["baseline_cpu_s"] = baseline_cpu / n;
  state.counters["export_cpu_s"] = export_cpu / n;
  state.counters["peak_mb"] = static_cast<double>(peak.pss_kb) * 1024.0 / 1e6;
  state.counters["peak_rss_sum_mb"] = static_cast<double>(peak.rss_kb) * 1024.0 / 1e6;
}
BENCHMARK_CAPTURE(BM_ExportAgainstOneSynthesizerAndFfmpeg, espeak, Voice{{"--voice", "gmw/en"}, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ExportAgainstOneSynthesizerAndFfmpeg, default, Voice{{}, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ResumeAfterAKillAt60Percent(benchmark::State& state) {
  const fs::path tool = owlore::resource_dir() / "owlore-export";
  const fs::path folder = fs::temp_directory_path() / ("owlore-bench-resume-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path output = folder / "book.m4b";
  const std::vector<std::string> argv = {tool.string(), bench_book().string(), output.string(), "--voice", "gmw/en"};
  owlore::ProcessOptions options;
  options.capture_output = true;
  double whole_total = 0.0, resumed_total = 0.0;
  int resumed_from = -1;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(output, ec);
    auto start = Clock::now();
    if (owlore::Process::run(argv, options).exit_code != 0) state.SkipWithError("the whole export failed");
    const double whole = seconds_since(start);
    fs::remove(output, ec);

    owlore::Process killed = owlore::Process::start(argv, options);
    std::this_thread::sleep_for(std::chrono::duration<double>(0.6 * whole));
    killed.kill();
    killed.wait();

    start = Clock::now();
    const owlore::ProcessResult resumed = owlore::Process::run(argv, options);
    const double again = seconds_since(start);
    if (resumed.exit_code != 0) state.SkipWithError(("the resumed export failed: " + resumed.err).c_str());
    const std::string said = "Resuming the export (";
    if (const auto at = resumed.err.find(said); at != std::string::npos) {
      resumed_from = std::atoi(resumed.err.c_str() + at + said.size());
    } else {
      state.SkipWithError("the second export did not resume the first");
    }
    whole_total += whole;
    resumed_total += again;
    state.SetIterationTime(again);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  const auto n = static_cast<double>(state.iterations());
  state.counters["whole_s"] = whole_total / n;
  state.counters["resumed_s"] = resumed_total / n;
  state.counters["ratio"] = resumed_total / whole_total;
  state.counters["resumed_from_percent"] = resumed_from;
}
BENCHMARK(BM_ResumeAfterAKillAt60Percent)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_EncodeTenMinutes(benchmark::State& state) {
  const std::size_t rate = owlore::M4bWriter::kSampleRate;
  // A gliding pitch with harmonics under a swell, cut into three-second
  // "sentences" with a pause after each.
  std::vector<std::int16_t> sound(600 * rate);
  double phase = 0.0;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(rate);
    phase += 2 * M_PI * (140.0 + 60.0 * std::sin(2 * M_PI * 0.7 * t)) / static_cast<double>(rate);
    double v = 0.0;
    for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
    sound[i] = static_cast<std::int16_t>(v * 5000.0 * std::fabs(std::sin(2 * M_PI * 2.3 * t)));
  }
  owlore::M4bWriter::Encoding encoding;
  encoding.workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    owlore::TempFile out(".m4b");
    owlore::M4bWriter writer(out.path(), {"Bench", "Bench", std::nullopt}, encoding);
    for (std::size_t at = 0; at < sound.size(); at += 3 * rate) {
      writer.append(sound.data() + at, std::min(3 * rate, sound.size() - at));
      writer.mark_pause();
    }
    writer.finish({{0.0, "All"}});
  }
}
BENCHMARK(BM_EncodeTenMinutes)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
