// The size of a picture from the first bytes of its file: JPEG, PNG, GIF and
// WebP from their headers, SVG from the size its root element declares. No
// pixel is decoded and no image library is loaded, so that opening a book
// can rank its pictures without drawing any of them. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace owlore {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The picture's width and height in pixels (for an SVG, the size it is
// drawn at). Absent when the bytes are no picture of these kinds, or when
// they end before the size is given: a caller holding only the start of a
// file may then try again with all of it.
std::optional<ImageSize> image_size(std::string_view bytes);

// Whether the bytes are an SVG document, plain or gzip-compressed.
bool is_svg(std::string_view bytes);

}  // namespace owlore
