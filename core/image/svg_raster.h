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

namespace owlore {

// Whether the bytes are an SVG document (plain or gzip-compressed).
bool is_svg(std::string_view bytes);

// The SVG drawn at its own size (or less, see above) on white, as a JPEG.
// When it cannot be drawn, the first raster image embedded in it as a data
// URL, as a JPEG. Absent when neither works.
std::optional<std::string> rasterise_svg(std::string_view svg);

}  // namespace owlore
