// The audiobook export against speech alone, in one run: the export of a
// 300-sentence book (speech, joining, AAC conversion, tags and chapter marks)
// and generate_raw_file over the same sentences with nothing else. The
// export's own cost is the difference; the ratio is reported as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

#include "core/audio/m4b_export.h"
#include "core/metadata/sentences.h"
#include "core/metadata/text.h"
#include "core/speech/platform_engine.h"
#include "core/system/temp_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The shared books; OWLORE_BOOKS_DIR in the environment overrides the
// build's idea of where they are.
fs::path books_dir() {
  const char* dir = std::getenv("OWLORE_BOOKS_DIR");
  return dir && *dir ? fs::path(dir) : fs::path(OWLORE_BOOKS_DIR);
}

// 300 non-blank sentences of Alice, in chapters of 30.
std::vector<owlore::Chapter> alice_chapters() {
  std::ifstream in(books_dir() / "gutenberg-11-alice.txt");
  std::ostringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  body = body.substr(std::min(body.size(), body.find("CHAPTER I")));
  std::vector<owlore::Chapter> chapters;
  for (const std::string& s : owlore::split_sentences(body)) {
    if (owlore::is_blank(s)) continue;
    if (chapters.empty() || chapters.back().sentences.size() == 30) {
      if (chapters.size() == 10) break;
      chapters.push_back({"Chapter " + std::to_string(chapters.size() + 1), {}, 0.0});
    }
    chapters.back().sentences.push_back(s);
  }
  return chapters;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ExportAgainstSpeechAlone(benchmark::State& state) {
  const auto engine = owlore::make_platform_engine();
  std::vector<owlore::Chapter> chapters = alice_chapters();
  std::size_t count = 0;
  for (const auto& c : chapters) count += c.sentences.size();
  if (count != 300) {
    state.SkipWithError(("no 300 sentences in " + (books_dir() / "gutenberg-11-alice.txt").string()).c_str());
    return;
  }
  const fs::path output = fs::temp_directory_path() / ("owlore-bench-" + std::to_string(::getpid()) + ".m4b");
  double speech_total = 0.0, export_total = 0.0;
  for (auto _ : state) {
    const auto speech_start = Clock::now();
    for (const auto& chapter : chapters) {
      for (const auto& sentence : chapter.sentences) {
        owlore::TempFile raw(std::string(".raw"));
        engine->generate_raw_file(sentence, "", 1.0, raw.path().string());
      }
    }
    const double speech = seconds_since(speech_start);

    // The export's log lines are not what is measured: they go to /dev/null.
    std::fflush(stdout);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    const auto export_start = Clock::now();
    const auto result = owlore::export_m4b(*engine, chapters, "", 1.0, output.string(), "Alice", "Lewis Carroll",
                                           std::nullopt, {});
    const double exported = seconds_since(export_start);
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    ::close(null_fd);
    if (result != owlore::ExportResult::written) state.SkipWithError("the export failed");

    speech_total += speech;
    export_total += exported;
    state.SetIterationTime(exported);
  }
  std::error_code ec;
  fs::remove(output, ec);
  state.counters["speech_s"] = speech_total / static_cast<double>(state.iterations());
  state.counters["export_s"] = export_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = export_total / speech_total;
}
BENCHMARK(BM_ExportAgainstSpeechAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
