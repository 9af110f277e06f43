// Test images made and read back with libvips.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image/canvas.h"

namespace owlore::test {

// Encodes a width by height image filled with `fill` (bands 1 grey, 2 grey +
// alpha, 3 RGB, 4 RGBA; only the first `bands` values are used) in the format
// of `suffix` (".jpg", ".png", ".gif", ".webp", ...). `options` go to the saver.
std::string make_image(int width, int height, std::vector<double> fill, const std::string& suffix,
                       const std::string& options = "");

// A CMYK JPEG filled with the given ink amounts (0 to 255 each).
std::string make_cmyk_jpeg(int width, int height, std::vector<double> inks);

// A horizontal gradient, so that resizing has something to work on.
std::string make_gradient_jpeg(int width, int height);

struct Decoded {
  int width = 0, height = 0, bands = 0;
  std::vector<std::uint8_t> pixels;
  Rgba at(int x, int y) const;
};

// Decodes to 8 bits per band; fails the test (throws) on bytes it cannot decode.
Decoded decode(const std::string& bytes);

bool is_jpeg(const std::string& bytes);

// Writes encoded image bytes as tests/image/artifacts/NAME.png, for a person
// to look at; the directory is made when missing and is not kept in git.
void save_artifact(const std::string& bytes, const std::string& name);

}  // namespace owlore::test
