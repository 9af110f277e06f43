// Learning an encoded image's size from its header, over libvips.
#pragma once

#include <optional>
#include <string_view>

namespace owlore {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The width and height in pixels of the encoded image (JPEG, PNG, GIF, WebP
// and whatever else libvips can open), read from its header; no pixels are
// decoded. Absent for bytes that no loader identifies. Thread-safe.
std::optional<ImageSize> image_size(std::string_view bytes);

}  // namespace owlore
