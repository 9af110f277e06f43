#include "core/image/cover_generator.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "core/image/cover_geometry.h"
#include "core/image/font_choice.h"
#include "core/image/icu_support.h"
#include "core/image/lanczos.h"
#include "core/image/text_wrap.h"
#include "core/image/vips_support.h"

namespace owlore {
namespace {

constexpr std::string_view kWatermarkText = "Audiobook by OwLore";
constexpr Rgba kBoxColour{0, 0, 0, 160};
constexpr Rgba kWatermarkTextColour{255, 255, 255, 230};
constexpr int kJpegQuality = 85;

constexpr int kCanvasSide = 600;
constexpr int kTitleSize = 48;
constexpr int kAuthorSize = 32;
constexpr int kFooterSize = 20;
constexpr int kTitleTop = 120;
constexpr int kBlockGap = 60;
constexpr int kLineGap = 10;
constexpr std::string_view kFooterText = "OwLore Audio";
constexpr Rgba kFooterColour{100, 100, 100, 255};
constexpr double kFooterX = 580, kFooterY = 580;

// Pillow's decompression-bomb limit: an image claiming more pixels than this
// is refused before any of it is decoded.
constexpr long long kMaxInputPixels = 178956970;
// The largest side a baseline JPEG can carry.
constexpr long long kMaxJpegSide = 65535;

VipsImagePtr checked(VipsImage* image, int status, const char* what) {
  VipsImagePtr owned(image);
  if (status != 0 || image == nullptr) throw_vips_error(what);
  return owned;
}

// 8-bit sRGB, with the image's alpha channel where it has one.
VipsImagePtr to_srgb(VipsImage* in) {
  VipsImage* out = nullptr;
  int status = vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, "source_space",
                                vips_image_guess_interpretation(in), nullptr);
  VipsImagePtr srgb = checked(out, status, "cannot convert to RGB");
  status = vips_cast_uchar(srgb.get(), &out, nullptr);
  VipsImagePtr image = checked(out, status, "cannot convert to 8 bits");
  if (image->Bands > 4) {
    status = vips_extract_band(image.get(), &out, 0, "n", 4, nullptr);
    image = checked(out, status, "cannot drop extra bands");
  } else if (image->Bands < 3) {
    throw ImageError("unexpected number of bands: " + std::to_string(image->Bands));
  }
  return image;
}

// Adds an opaque alpha channel to an RGB image. It is added after resizing,
// where it costs nothing to resample.
VipsImagePtr with_alpha(VipsImagePtr image) {
  if (image->Bands == 4) return image;
  VipsImage* out = nullptr;
  const int status = vips_bandjoin_const1(image.get(), &out, 255.0, nullptr);
  return checked(out, status, "cannot add an alpha channel");
}

// Lanczos-3 to exactly width by height. Reductions are left to libvips,
// which rounds the scaled size itself, so its result is cropped or
// edge-extended by the odd pixel it may differ by; enlargements are done by
// lanczos_resize, as libvips has no Lanczos interpolator. Colour and alpha
// are resampled independently: the alpha is dropped in the end, and
// premultiplying would blacken the colours of transparent pixels.
VipsImagePtr resize_exact(VipsImage* in, int width, int height) {
  VipsImage* out = nullptr;
  if (width > in->Xsize) {
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(in, &size);
    if (memory == nullptr) throw_vips_error("cannot decode the image");
    std::vector<std::uint8_t> pixels(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    const int bands = in->Bands;
    const std::vector<std::uint8_t> larger = lanczos_resize(pixels, in->Xsize, in->Ysize, bands, width, height);
    VipsImagePtr image(
        vips_image_new_from_memory_copy(larger.data(), larger.size(), width, height, bands, VIPS_FORMAT_UCHAR));
    if (!image) throw_vips_error("cannot hold the enlarged image");
    const int status = vips_copy(image.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    return checked(out, status, "cannot tag the enlarged image");
  }
  int status = vips_resize(in, &out, static_cast<double>(width) / in->Xsize, "vscale",
                           static_cast<double>(height) / in->Ysize, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
  VipsImagePtr image = checked(out, status, "cannot resize");
  if (image->Xsize > width || image->Ysize > height) {
    status = vips_extract_area(image.get(), &out, 0, 0, std::min(width, image->Xsize),
                               std::min(height, image->Ysize), nullptr);
    image = checked(out, status, "cannot crop");
  }
  if (image->Xsize != width || image->Ysize != height) {
    status = vips_embed(image.get(), &out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    image = checked(out, status, "cannot extend");
  }
  return image;
}

// Composites the touched part of `layer`, which lies at (left, top) on `base`,
// over `base`. Where the layer is fully transparent the base pixel is kept as
// it was, colour included, even where the base itself is transparent.
VipsImagePtr composite_layer(VipsImage* base, const Canvas& layer, int left, int top) {
  const PixelRect t = layer.touched();
  if (t.empty()) return VipsImagePtr(static_cast<VipsImage*>(g_object_ref(base)));
  VipsImage* out = nullptr;
  VipsImagePtr whole(vips_image_new_from_memory(layer.data(), layer.size_bytes(), layer.width(),
                                                layer.height(), 4, VIPS_FORMAT_UCHAR));
  if (!whole) throw_vips_error("cannot wrap the stamp layer");
  int status = vips_copy(whole.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  VipsImagePtr tagged = checked(out, status, "cannot tag the stamp layer");
  status = vips_extract_area(tagged.get(), &out, t.x0, t.y0, t.width(), t.height(), nullptr);
  VipsImagePtr stamp = checked(out, status, "cannot cut the stamp layer");
  status = vips_extract_area(base, &out, left + t.x0, top + t.y0, t.width(), t.height(), nullptr);
  VipsImagePtr under = checked(out, status, "cannot cut the image");

  status = vips_composite2(under.get(), stamp.get(), &out, VIPS_BLEND_MODE_OVER, nullptr);
  VipsImagePtr blended = checked(out, status, "cannot composite");
  status = vips_cast_uchar(blended.get(), &out, nullptr);
  blended = checked(out, status, "cannot convert the composite");
  status = vips_extract_band(stamp.get(), &out, 3, nullptr);
  VipsImagePtr alpha = checked(out, status, "cannot read the stamp's alpha");
  status = vips_equal_const1(alpha.get(), &out, 0.0, nullptr);
  VipsImagePtr clear = checked(out, status, "cannot test the stamp's alpha");
  status = vips_ifthenelse(clear.get(), under.get(), blended.get(), &out, nullptr);
  VipsImagePtr patch = checked(out, status, "cannot merge the composite");
  status = vips_insert(base, patch.get(), &out, left + t.x0, top + t.y0, nullptr);
  VipsImagePtr result = checked(out, status, "cannot insert the composite");
  // The layer's pixels are read lazily; evaluate before the layer goes away.
  VipsImage* memory = vips_image_copy_memory(result.get());
  if (memory == nullptr) throw_vips_error("cannot render the composite");
  return VipsImagePtr(memory);
}

std::string watermark(const std::string& bytes) {
  VipsImagePtr in = load_raster(bytes);
  const long long w = in->Xsize, h = in->Ysize;
  if (w <= 0 || h <= 0 || w * h > kMaxInputPixels) throw ImageError("image size out of range");

  const ImageSize size = watermark_size(w, h);
  if (size.width <= 0 || size.height <= 0 || size.width > kMaxJpegSide || size.height > kMaxJpegSide) {
    throw ImageError("resized image cannot be stored as JPEG");
  }
  const int W = static_cast<int>(size.width), H = static_cast<int>(size.height);
  VipsImagePtr image = to_srgb(in.get());
  if (W != w || H != h) image = resize_exact(image.get(), W, H);
  image = with_alpha(std::move(image));
  // Decoding and resizing run here, in one parallel pass; what follows reads
  // parts of the image more than once.
  VipsImage* memory = vips_image_copy_memory(image.get());
  if (memory == nullptr) throw_vips_error("cannot decode the image");
  image.reset(memory);

  const int font_size = watermark_font_size(W);
  const Font font = CoverGenerator::get_font(font_size);
  const TextBox box = font.get_bbox(kWatermarkText);
  const int margin = watermark_margin(font_size);
  const int x = W - box.width() - margin;
  const int y = H - box.height() - margin - 5;

  // The layer is transparent except for the stamp, so only the part from the
  // stamp's top-left corner to the image's bottom-right corner is made.
  const int left = std::clamp(std::min(x - 5, x + box.left), 0, W);
  const int top = std::clamp(std::min(y - 5, y + box.top), 0, H);
  Canvas layer(W - left, H - top, Canvas::Mode::rgba, {255, 255, 255, 0});
  layer.fill_rectangle(x - 5 - left, y - 5 - top, W - left, H - margin + 5 - top, kBoxColour);
  font.draw_text(layer, x - left, y - top, kWatermarkText, kWatermarkTextColour);
  image = composite_layer(image.get(), layer, left, top);

  VipsImage* out = nullptr;
  const int status = vips_extract_band(image.get(), &out, 0, "n", 3, nullptr);
  VipsImagePtr rgb = checked(out, status, "cannot drop the alpha channel");
  return encode_jpeg(rgb.get(), kJpegQuality);
}

}  // namespace

std::string CoverGenerator::apply_watermark(const std::string& image_bytes) {
  try {
    return watermark(image_bytes);
  } catch (...) {
    // Whatever went wrong, the picture is still usable as it came.
    return image_bytes;
  }
}

std::string CoverGenerator::picked_cover(const std::string& image_bytes) {
  ensure_vips_started();
  // Every pixel is decoded once to tell a picture from bytes that only begin
  // like one; the average is the cheapest operation that reads them all.
  VipsImagePtr image = load_raster(image_bytes);
  double average = 0.0;
  if (vips_avg(image.get(), &average, nullptr) != 0) throw_vips_error("the picture cannot be decoded");
  return apply_watermark(image_bytes);
}

std::string CoverGenerator::generate_image_bytes(const std::string& title, const std::string& author) {
  ensure_vips_started();
  const Rgb background = get_random_pastel_color();
  Canvas canvas(kCanvasSide, kCanvasSide, Canvas::Mode::rgb, {background.r, background.g, background.b, 255});
  const Font title_font = get_font(kTitleSize);
  const Font author_font = get_font(kAuthorSize);
  const int title_height = draw_centered(canvas, title, title_font, kTitleTop);
  draw_centered(canvas, author, author_font, kTitleTop + title_height + kBlockGap);
  get_font(kFooterSize).draw_text(canvas, kFooterX, kFooterY, kFooterText, kFooterColour, TextAnchor::right_descender);

  VipsImagePtr image(vips_image_new_from_memory(canvas.data(), canvas.size_bytes(), canvas.width(),
                                                canvas.height(), 3, VIPS_FORMAT_UCHAR));
  if (!image) throw_vips_error("cannot wrap the cover");
  return encode_jpeg(image.get(), kJpegQuality);
}

Rgb CoverGenerator::get_random_pastel_color() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  double u[3];
  {
    std::lock_guard lock(mutex);
    // 53 random bits scaled into [0, 1); unlike uniform_real_distribution this can never yield 1.
    for (double& x : u) x = static_cast<double>(generator() >> 11) * 0x1.0p-53;
  }
  return pastel_color(u[0], u[1], u[2]);
}

Font CoverGenerator::get_font(int size) { return choose_font(cover_font_files(), size); }

int CoverGenerator::draw_centered(Canvas& canvas, const std::string& text, const Font& font, int top, Rgb colour) {
  // The whole text decides the direction of every line, so that a line of
  // an Arabic title that begins with a Latin word still reads from the right.
  const TextDirection direction = paragraph_direction(decode_code_points(text));
  int y = top;
  for (const std::string& line : cover_lines(text)) {
    const TextBox box = font.get_bbox(line, direction);
    font.draw_text(canvas, (kCanvasSide - box.width()) / 2.0, y, line, {colour.r, colour.g, colour.b, 255},
                   TextAnchor::left_ascender, direction);
    y += box.height() + kLineGap;
  }
  return y - top;
}

}  // namespace owlore
