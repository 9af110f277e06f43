/*
 * Resizes interleaved 8-bit pixels in two one-dimensional passes, first across the rows, then down
 * the columns. Each pass follows a table, built once per axis, of which inputs feed an output
 * position and with what weights. The first pass fills an intermediate image of out_width by
 * height, and the second turns it into the final bytes.
 */
#include "core/image/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace owlore {
namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  // The limit at zero; the division below would give NaN.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos(double x) { return (x > -kLobes && x < kLobes) ? sinc(x) * sinc(x / kLobes) : 0.0; }

// For each output position along one axis: the first input index and the
// normalised weights of the inputs that contribute to it. Pixel centres sit at
// half-integer positions, so the image's edges map onto each other exactly.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<double> weights;  // `stride` per output position
  int stride = 0;
};

Taps make_taps(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // Never below 1, so enlarging keeps a reach of three input pixels while halving a side doubles
  // it to six.
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLobes * filter_scale;
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<std::size_t>(out_size) * taps.stride, 0.0);
  for (int o = 0; o < out_size; ++o) {
    const double centre = (o + 0.5) * scale;
    // From 100 to 200, output 100 has its centre at 50.25, so lo is 47, hi is 53 and six inputs
    // contribute. Near an edge the range is cut to the inputs that exist.
    const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(centre + support + 0.5), in_size);
    const int n = std::min(hi - lo, taps.stride);
    double* w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      w[i] = lanczos((lo + i - centre + 0.5) / filter_scale);
      total += w[i];
    }
    // Makes the weights sum to 1, so a flat colour stays flat even where an edge cut taps off.
    if (total != 0.0) {
      for (int i = 0; i < n; ++i) w[i] /= total;
    }
    taps.first[o] = lo;
    taps.count[o] = n;
  }
  return taps;
}

// The kernel has negative lobes, so sums can overshoot near sharp edges; without the clamp 260
// would wrap to 4.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::vector<std::uint8_t> lanczos_resize(const std::vector<std::uint8_t>& pixels, int width, int height, int bands,
                                         int out_width, int out_height) {
  // The sign checks come first, so the size product and the divisions in make_taps only see
  // positive sides.
  if (width <= 0 || height <= 0 || bands <= 0 || out_width <= 0 || out_height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * height * bands) {
    throw std::invalid_argument("lanczos_resize: bad image geometry");
  }
  // Horizontal pass into doubles, so that the vertical pass does not round twice.
  const Taps across = make_taps(width, out_width);
  std::vector<double> middle(static_cast<std::size_t>(out_width) * height * bands);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * bands;
    double* out = middle.data() + static_cast<std::size_t>(y) * out_width * bands;
    for (int x = 0; x < out_width; ++x) {
      const double* w = &across.weights[static_cast<std::size_t>(x) * across.stride];
      for (int b = 0; b < bands; ++b) {
        double sum = 0.0;
        for (int i = 0; i < across.count[x]; ++i) sum += w[i] * row[(across.first[x] + i) * bands + b];
        out[x * bands + b] = sum;
      }
    }
  }
  const Taps down = make_taps(height, out_height);
  std::vector<std::uint8_t> result(static_cast<std::size_t>(out_width) * out_height * bands);
  const std::size_t line = static_cast<std::size_t>(out_width) * bands;
  std::vector<double> sum(line);
  for (int y = 0; y < out_height; ++y) {
    // The buffer is reused for each output row, so the previous sums must be cleared.
    std::fill(sum.begin(), sum.end(), 0.0);
    const double* w = &down.weights[static_cast<std::size_t>(y) * down.stride];
    for (int i = 0; i < down.count[y]; ++i) {
      const double* src = middle.data() + static_cast<std::size_t>(down.first[y] + i) * line;
      // Adds whole rows at a time; bands stay separate because k addresses the same column and
      // band in both.
      for (std::size_t k = 0; k < line; ++k) sum[k] += w[i] * src[k];
    }
    std::uint8_t* out = result.data() + static_cast<std::size_t>(y) * line;
    for (std::size_t k = 0; k < line; ++k) out[k] = to_byte(sum[k]);
  }
  return result;
}

}  // namespace owlore
