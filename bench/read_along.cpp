// The read-along outputs against the audiobook they are timed from, in one
// run, each made by owlore-export (the build's, beside this program) from
// the same book with the same voice:
//   m4b_s        the audiobook alone;
//   subtitles_s  the audiobook with its WebVTT subtitles (--subtitles);
//   epub_s       the read-along EPUB (--format epub): the same speech, one
//                AAC file per chapter, the documents and the zip container;
//   epub_ratio, subtitles_ratio  each against m4b_s (the target is 1.1 at
//                most: the sentence times come with the speech, so only the
//                container may cost anything).
// The exports run in turn, m4b first, so that they meet the same load of a
// shared machine as nearly as a run can. The book is Alice's Adventures in
// Wonderland (Project Gutenberg's text) unless OWLORE_BENCH_BOOK names
// another; OWLORE_BENCH_VOICE picks the voice (espeak-ng's gmw/en).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/system/app_dirs.h"
#include "core/system/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path bench_book() {
  const char* book = std::getenv("OWLORE_BENCH_BOOK");
  return book && *book ? fs::path(book) : fs::path(OWLORE_BOOKS_DIR) / "gutenberg-11-alice.txt";
}

std::string export_voice() {
  const char* voice = std::getenv("OWLORE_BENCH_VOICE");
  return voice && *voice ? voice : "gmw/en";
}

void BM_ReadAlongAgainstTheAudiobook(benchmark::State& state) {
  const fs::path tool = owlore::resource_dir() / "owlore-export";
  const fs::path dir = fs::temp_directory_path() / ("owlore-bench-read-along-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Run {
    const char* name;
    const char* output;
    std::vector<std::string> options;
    double total = 0.0;
  };
  std::vector<Run> runs = {{"m4b_s", "book.m4b", {}},
                           {"subtitles_s", "book-with-subtitles.m4b", {"--subtitles"}},
                           {"epub_s", "book.epub", {"--format", "epub"}}};
  for (auto _ : state) {
    double iteration = 0.0;
    for (Run& run : runs) {
      std::vector<std::string> args = {tool.string(), "--voice", export_voice()};
      args.insert(args.end(), run.options.begin(), run.options.end());
      args.insert(args.end(), {"--", bench_book().string(), (dir / run.output).string()});
      owlore::ProcessOptions options;
      options.capture_output = true;
      const auto start = Clock::now();
      const owlore::ProcessResult result = owlore::Process::run(args, options);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (result.exit_code != 0) state.SkipWithError((std::string(run.name) + " failed: " + result.err).c_str());
      run.total += seconds;
      iteration += seconds;
    }
    state.SetIterationTime(iteration);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  const auto n = static_cast<double>(state.iterations());
  for (const Run& run : runs) state.counters[run.name] = run.total / n;
  state.counters["subtitles_ratio"] = runs[1].total / runs[0].total;
  state.counters["epub_ratio"] = runs[2].total / runs[0].total;
}
BENCHMARK(BM_ReadAlongAgainstTheAudiobook)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
