// Cover making: watermarking a large photograph and drawing a text cover.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <stdexcept>
#include <string>

#include "core/image/cover_generator.h"
#include "core/image/vips_support.h"

namespace {

owlore::VipsImagePtr take(VipsImage* image, int status, const char* what) {
  owlore::VipsImagePtr owned(image);
  if (status != 0) owlore::throw_vips_error(what);
  return owned;
}

// A JPEG with detail everywhere. `grain` 0 gives a photograph-like picture
// (blurred structure with mild sensor noise, about 1.5 MB at 3000 by 2000);
// `grain` 1 pure noise, the slowest thing a JPEG decoder meets.
std::string test_jpeg(int width, int height, int grain) {
  owlore::ensure_vips_started();
  VipsImage* out = nullptr;
  auto bands = take(out, vips_gaussnoise(&out, width, height, "mean", 128.0, "sigma", 60.0, nullptr), "noise");
  VipsImage* three[3] = {bands.get(), bands.get(), bands.get()};
  auto rgb = take(out, vips_bandjoin(three, &out, 3, nullptr), "bandjoin");
  if (grain == 0) {
    rgb = take(out, vips_gaussblur(rgb.get(), &out, 3.0, nullptr), "blur");
    auto fine = take(out, vips_gaussnoise(&out, width, height, "mean", 0.0, "sigma", 4.0, nullptr), "grain");
    rgb = take(out, vips_add(rgb.get(), fine.get(), &out, nullptr), "add");
  }
  auto cast = take(out, vips_cast_uchar(rgb.get(), &out, nullptr), "cast");
  auto srgb = take(out, vips_copy(cast.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
  return owlore::encode_jpeg(srgb.get(), 90);
}

// Real time is the target (at most 200 ms for the photograph); process CPU
// time counts libvips' worker threads too.
void BM_ApplyWatermark3000x2000(benchmark::State& state) {
  const std::string photo = test_jpeg(3000, 2000, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = owlore::CoverGenerator::apply_watermark(photo);
    if (out == photo) throw std::runtime_error("watermark failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["input_MB"] = static_cast<double>(photo.size()) / 1e6;
}
BENCHMARK(BM_ApplyWatermark3000x2000)
    ->ArgName("noise")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ApplyWatermarkEnlarge150x200(benchmark::State& state) {
  const std::string photo = test_jpeg(150, 200, 0);
  for (auto _ : state) benchmark::DoNotOptimize(owlore::CoverGenerator::apply_watermark(photo));
}
BENCHMARK(BM_ApplyWatermarkEnlarge150x200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GenerateImageBytes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        owlore::CoverGenerator::generate_image_bytes("The Quiet House by the River", "Jane Austen"));
  }
}
BENCHMARK(BM_GenerateImageBytes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GenerateImageBytesJapanese(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        owlore::CoverGenerator::generate_image_bytes("静かな家の小さな庭に咲く白い花の物語です", "夏目 漱石"));
  }
}
BENCHMARK(BM_GenerateImageBytesJapanese)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Arabic and Thai are drawn with fallback faces, loaded afresh for every cover.
void BM_GenerateImageBytesArabicAndThai(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(owlore::CoverGenerator::generate_image_bytes("ألف ليلة وليلة", "คึกฤทธิ์ ปราโมช"));
  }
}
BENCHMARK(BM_GenerateImageBytesArabicAndThai)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
