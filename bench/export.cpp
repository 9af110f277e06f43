// The whole audiobook export of a book against the plainest pipeline that
// makes the same audiobook's audio, in one run:
//   baseline_s  one espeak-ng process speaking the whole text into a WAV,
//               plus ffmpeg encoding that WAV with "-aac_coder fast";
//   export_s    export_m4b of the same book: speech on every core, AAC
//               encoding and muxing in-process, tags, cover, chapter marks;
//   ratio       export_s / baseline_s;
//   peak_rss_mb the largest resident memory of the export, this process and
//               its children (the speech processes) together, sampled every
//               20 ms.
// The book is Moby-Dick unless OWLORE_BENCH_BOOK names another;
// OWLORE_BENCH_CHAPTERS keeps only that many chapters (for a quick run).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/audio/m4b_export.h"
#include "core/metadata/metadata_parser.h"
#include "core/speech/platform_engine.h"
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
  return book && *book ? fs::path(book) : books_dir() / "idpf-moby-dick.epub";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Resident memory in kB of one process, from /proc; 0 when it is gone.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// This process and every direct child of it, added up.
long family_rss_kb() {
  const pid_t self = ::getpid();
  long total = rss_kb(self);
  DIR* proc = ::opendir("/proc");
  if (!proc) return total;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == self) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self) total += rss_kb(pid);
  }
  ::closedir(proc);
  return total;
}

class PeakSampler {
 public:
  PeakSampler() : thread_([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), family_rss_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }) {}
  ~PeakSampler() { stop(); }
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

// The engine's and the export's log lines are not what is measured.
class SilencedStdout {
 public:
  SilencedStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

void BM_ExportAgainstOneEspeakAndFfmpeg(benchmark::State& state) {
  owlore::ParsedBook book = owlore::MetadataParser::parse_book(bench_book());
  if (book.chapters.empty()) {
    state.SkipWithError(("cannot read " + bench_book().string()).c_str());
    return;
  }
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
  const auto engine = owlore::make_platform_engine();
  const fs::path output = fs::temp_directory_path() / ("owlore-bench-" + std::to_string(::getpid()) + ".m4b");
  double baseline_total = 0.0, speech_total = 0.0, export_total = 0.0;
  long peak_kb = 0;
  for (auto _ : state) {
    const SilencedStdout quiet;
    owlore::TempFile wav(".wav");
    owlore::TempFile m4a(".m4a");
    owlore::ProcessOptions options;
    options.capture_output = true;
    options.stdin_text = text;
    const auto speech_start = Clock::now();
    owlore::Process::run({"espeak-ng", "--stdin", "-w", wav.path().string()}, options);
    speech_total += seconds_since(speech_start);
    options.stdin_text.reset();
    owlore::Process::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.path().string(), "-c:a", "aac",
                          "-aac_coder", "fast", m4a.path().string()},
                         options);
    baseline_total += seconds_since(speech_start);

    PeakSampler sampler;
    const auto export_start = Clock::now();
    const auto outcome = owlore::export_m4b(*engine, book.chapters, "", 1.0, output.string(), book.title,
                                            book.author, std::nullopt, {});
    const double exported = seconds_since(export_start);
    peak_kb = std::max(peak_kb, sampler.stop());
    if (outcome.result != owlore::ExportResult::written) state.SkipWithError("the export failed");
    export_total += exported;
    state.SetIterationTime(exported);
  }
  std::error_code ec;
  fs::remove(output, ec);
  const auto n = static_cast<double>(state.iterations());
  state.counters["sentences"] = static_cast<double>(sentences);
  state.counters["espeak_s"] = speech_total / n;
  state.counters["baseline_s"] = baseline_total / n;
  state.counters["export_s"] = export_total / n;
  state.counters["ratio"] = export_total / baseline_total;
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_ExportAgainstOneEspeakAndFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
