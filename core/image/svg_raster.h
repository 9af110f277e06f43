// Turning an SVG image into a JPEG, for the places that need a picture of
// a cover rather than a drawing: the ranking of cover candidates, the
// export dialog's preview, the watermark and the audiobook's cover.
//
// Book content is not trusted: nothing outside the SVG's own bytes is ever
// read (no file beside it, no network), and a drawing that declares a huge
// size is drawn smaller. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/image/image_header.h"  // is_svg

namespace owlore {

// The SVG drawn at its own size (or less, see above) on white, as a JPEG.
// When it cannot be drawn, the first raster image embedded in it as a data
// URL, as a JPEG. Absent when neither works.
std::optional<std::string> rasterise_svg(std::string_view svg);

// A cover candidate's stored bytes as a picture: an SVG drawn as above,
// anything else as it is. Absent for an SVG that cannot be drawn.
std::optional<std::string> cover_picture(std::string stored);

}  // namespace owlore
