// Lanczos-3 resampling of 8-bit interleaved pixels, for enlarging covers:
// libvips enlarges with an interpolator (bicubic at best), not with a Lanczos
// kernel, so images are enlarged here and reduced by libvips.
//
// Pure function; safe on any thread. Every band is resampled independently
// (alpha is not premultiplied).
#pragma once

#include <cstdint>
#include <vector>

namespace owlore {

// Resamples a width x height image of `bands` interleaved 8-bit bands to
// out_width x out_height with a separable Lanczos-3 kernel, widened by the
// scale where the image is reduced so that it filters rather than samples.
// All sides must be positive and pixels.size() == width * height * bands.
std::vector<std::uint8_t> lanczos_resize(const std::vector<std::uint8_t>& pixels, int width, int height, int bands,
                                         int out_width, int out_height);

}  // namespace owlore
