// Loading the reading history: time per entry must stay flat as the history
// grows (it grew with the square of the entries when every key was looked
// up by a scan of those before it).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/api/store.h"

namespace {

std::filesystem::path history_of(int entries) {
  const auto path = std::filesystem::temp_directory_path() / ("owlore-bench-history-" + std::to_string(entries) + ".json");
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path);
    out << "{\n  \"last_opened_file\": \"/home/reader/Books/book-0.epub\"";
    for (int i = 0; i < entries; ++i) out << ",\n  \"/home/reader/Books/book-" << i << ".epub\": " << i * 7;
    out << "\n}";
  }
  return path;
}

void BM_LoadHistory(benchmark::State& state) {
  const auto path = history_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(owlore::Store::load_json(path, nlohmann::ordered_json::object()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadHistory)->Arg(1000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
