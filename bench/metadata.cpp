// Book import speed: sentence cutting on a large mixed text, and reading a
// real novel against the floor of merely decompressing its container.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/metadata/metadata_parser.h"
#include "core/metadata/sentences.h"

namespace {


// The books beside the checkout, or where OWLORE_BOOKS_DIR in the environment says.
std::filesystem::path books_dir() {
  const char* from_environment = std::getenv("OWLORE_BOOKS_DIR");
  return from_environment && *from_environment ? std::filesystem::path(from_environment)
                                               : std::filesystem::path(OWLORE_BOOKS_DIR);
}

const std::filesystem::path kMobyDick = books_dir() / "idpf-moby-dick.epub";

// About 10 MB of English prose and Japanese text, with the line structure
// of a plain-text book.
std::string mixed_text() {
  const std::string paragraph =
      "Call me Ishmael. Some years ago\xE2\x80\x94never mind how long precisely\xE2\x80\x94having little or no "
      "money in my purse, and nothing particular to interest me on shore, I thought I would sail about a little "
      "and see the watery part of the world. It is a way I have of driving off the spleen, and regulating the "
      "circulation! Is it not? 3.14 is pi, e.g. here.\n"
      "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B\xE3\x80\x82"
      "\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF\xE3\x81\xBE\xE3\x81\xA0\xE7\x84\xA1\xE3\x81\x84\xE3\x80\x82"
      "山路を登りながら、こう考えた。智に働けば角が立つ！情に棹させば流される？意地を通せば窮屈だ。"
      "「とかくに人の世は住みにくい。」と言った。\n\n";
  std::string text;
  text.reserve(10u << 20);
  while (text.size() + paragraph.size() <= (10u << 20)) text += paragraph;
  return text;
}

void BM_SplitSentences(benchmark::State& state) {
  const std::string text = mixed_text();
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<std::string> sentences = owlore::split_sentences(text);
    count = sentences.size();
    benchmark::DoNotOptimize(sentences.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["sentences"] = static_cast<double>(count);
}
BENCHMARK(BM_SplitSentences)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The floor: open the container and decompress every entry, nothing more.
void BM_DecompressEveryEntry(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int error = 0;
    zip_t* archive = zip_open(kMobyDick.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
      state.SkipWithError("cannot open Moby-Dick");
      return;
    }
    std::size_t total = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
      zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      if (!file) continue;
      zip_int64_t n;
      while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) total += static_cast<std::size_t>(n);
      zip_fclose(file);
    }
    zip_discard(archive);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_DecompressEveryEntry)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ParseBookMobyDick(benchmark::State& state) {
  std::size_t chapters = 0;
  for (auto _ : state) {
    const owlore::ParsedBook book = owlore::MetadataParser::parse_book_in_process(kMobyDick);
    chapters = book.chapters.size();
    benchmark::DoNotOptimize(book.chapters.data());
  }
  if (chapters == 0) state.SkipWithError("Moby-Dick gave no chapters");
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_ParseBookMobyDick)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

// glibc hands freed memory back to the system as soon as the heap top is
// free, so every repetition would pay again for faulting in the tens of
// megabytes that a result of 280 000 strings occupies. A running
// application keeps its heap; so does this program, and the figures show
// the work of the code rather than the kernel's page faults.
int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
