// The audiobook export against speech alone, in one run, over the same 300
// sentences:
//   speech_s   the sum of generate_raw_file calls alone;
//   export_s   the whole export (speech, joining, AAC conversion, tags and
//              chapter marks);
//   convert_s  the conversion command alone on a recording of the same audio,
//              to show how much of the difference it takes.
// ratio is export_s / speech_s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/audio/audio_conversion.h"
#include "core/audio/combined_recording.h"
#include "core/audio/m4b_export.h"
#include "core/metadata/sentences.h"
#include "core/metadata/text.h"
#include "core/speech/platform_engine.h"
#include "core/system/process.h"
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

// Speaks every sentence alone, timing only generate_raw_file, and keeps the
// audio in a recording for the conversion measurement.
double speak_alone(owlore::SpeechEngine& engine, const std::vector<owlore::Chapter>& chapters,
                   owlore::CombinedRecording& recording) {
  double speech = 0.0;
  for (const auto& chapter : chapters) {
    for (const auto& sentence : chapter.sentences) {
      owlore::TempFile raw(".raw");
      const auto start = Clock::now();
      engine.generate_raw_file(sentence, "", 1.0, raw.path().string());
      speech += seconds_since(start);
      std::ifstream in(raw.path(), std::ios::binary);
      std::vector<std::int16_t> samples(fs::file_size(raw.path()) / 2);
      in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
      recording.append(samples.data(), samples.size());
    }
  }
  return speech;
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
  double speech_total = 0.0, export_total = 0.0, convert_total = 0.0;
  for (auto _ : state) {
    const SilencedStdout quiet;
    owlore::TempFile wav(".wav");
    owlore::TempFile m4a(".m4a");
    {
      owlore::CombinedRecording recording(wav.path());
      speech_total += speak_alone(*engine, chapters, recording);
      recording.close();
    }
    const auto convert_start = Clock::now();
    owlore::ProcessOptions options;
    options.capture_output = true;
    owlore::Process::run(owlore::conversion_command(owlore::platform_audio_converter(), wav.path().string(),
                                                    m4a.path().string()),
                         options);
    convert_total += seconds_since(convert_start);

    const auto export_start = Clock::now();
    const auto result = owlore::export_m4b(*engine, chapters, "", 1.0, output.string(), "Alice", "Lewis Carroll",
                                           std::nullopt, {});
    const double exported = seconds_since(export_start);
    if (result != owlore::ExportResult::written) state.SkipWithError("the export failed");
    export_total += exported;
    state.SetIterationTime(exported);
  }
  std::error_code ec;
  fs::remove(output, ec);
  const auto n = static_cast<double>(state.iterations());
  state.counters["speech_s"] = speech_total / n;
  state.counters["export_s"] = export_total / n;
  state.counters["convert_s"] = convert_total / n;
  state.counters["ratio"] = export_total / speech_total;
}
BENCHMARK(BM_ExportAgainstSpeechAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
