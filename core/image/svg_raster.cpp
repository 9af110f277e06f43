#include "core/image/svg_raster.h"

#include <cmath>
#include <cstring>

#include "core/image/vips_support.h"
#include "core/image/image_header.h"

namespace owlore {

namespace {

// Larger drawings are scaled down to this many pixels: a cover needs no
// more, and an SVG may declare any size at all.
constexpr double kMaxPixels = 2400.0 * 3600.0;
constexpr int kJpegQuality = 92;

// The image flattened on white and made 8-bit sRGB, ready for JPEG.
VipsImagePtr to_rgb(VipsImage* in) {
  VipsImage* step = nullptr;
  VipsImagePtr image(in);
  g_object_ref(in);
  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int failed = vips_flatten(image.get(), &step, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (failed != 0) throw_vips_error("cannot flatten the drawing");
    image.reset(step);
  }
  if (vips_colourspace(image.get(), &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    throw_vips_error("cannot convert the drawing to sRGB");
  }
  image.reset(step);
  if (vips_cast_uchar(image.get(), &step, nullptr) != 0) throw_vips_error("cannot convert the drawing to 8 bits");
  image.reset(step);
  return image;
}

std::optional<std::string> draw(std::string_view svg) {
  // The SVG loader is named rather than found from the bytes, so that a
  // document that only looks like SVG goes to no other loader.
  VipsImage* read = nullptr;
  if (vips_svgload_buffer(const_cast<char*>(svg.data()), svg.size(), &read, nullptr) != 0) {
    throw_vips_error("cannot read the drawing");
  }
  VipsImagePtr header(read);
  const double area = static_cast<double>(vips_image_get_width(header.get())) *
                      static_cast<double>(vips_image_get_height(header.get()));
  const double scale = area > kMaxPixels ? std::sqrt(kMaxPixels / area) : 1.0;
  header.reset();
  VipsImage* loaded = nullptr;
  // The buffer loader gives librsvg no base location, so every reference
  // to another file or to the network is refused; only data URLs inside
  // the drawing are read.
  if (vips_svgload_buffer(const_cast<char*>(svg.data()), svg.size(), &loaded, "scale", scale, nullptr) != 0) {
    throw_vips_error("cannot draw the SVG");
  }
  VipsImagePtr drawn(loaded);
  VipsImagePtr rgb = to_rgb(drawn.get());
  // Drawing is lazy: the pixels are made here, once, and a failure shows.
  VipsImagePtr pixels(vips_image_copy_memory(rgb.get()));
  if (!pixels) throw_vips_error("cannot draw the SVG");
  // A drawing whose pictures were all references to other files comes out
  // as one plain colour: no picture of a cover at all.
  double low = 0.0;
  double high = 0.0;
  if (vips_min(pixels.get(), &low, nullptr) != 0 || vips_max(pixels.get(), &high, nullptr) != 0) {
    throw_vips_error("cannot measure the drawing");
  }
  if (low == high) return std::nullopt;
  return encode_jpeg(pixels.get(), kJpegQuality);
}

// The bytes of the first data URL of a raster image in the drawing.
std::optional<std::string> embedded_raster(std::string_view svg) {
  for (std::size_t at = svg.find("data:image/"); at != std::string_view::npos;
       at = svg.find("data:image/", at + 1)) {
    const std::size_t comma = svg.find(',', at);
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view head = svg.substr(at, comma - at);
    if (head.find(";base64") == std::string_view::npos || head.find("svg") != std::string_view::npos) continue;
    std::size_t end = comma + 1;
    while (end < svg.size() && svg[end] != '"' && svg[end] != '\'' && svg[end] != ')') ++end;
    std::string encoded(svg.substr(comma + 1, end - comma - 1));
    gsize length = 0;
    guchar* decoded = g_base64_decode(encoded.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    if (image_size(bytes)) return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> to_jpeg(std::string_view raster) {
  return encode_jpeg(to_rgb(load_raster(raster).get()).get(), kJpegQuality);
}

}  // namespace

std::optional<std::string> rasterise_svg(std::string_view svg) {
  try {
    ensure_vips_started();
    if (std::optional<std::string> drawn = draw(svg)) return drawn;
  } catch (const ImageError&) {
    // Not drawable; an embedded picture may still serve.
  }
  try {
    const std::optional<std::string> raster = embedded_raster(svg);
    if (!raster) return std::nullopt;
    return to_jpeg(*raster);
  } catch (const ImageError&) {
    return std::nullopt;
  }
}

std::optional<std::string> cover_picture(std::string stored) {
  if (!is_svg(stored)) return stored;
  return rasterise_svg(stored);
}

}  // namespace owlore
