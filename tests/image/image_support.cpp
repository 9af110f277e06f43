/*
 * Makes test pictures with libvips, encodes them in memory and decodes bytes back to plain pixels.
 * Each maker runs a chain of libvips operations, tags the result with its colour space and hands
 * it to save. Every step yields a new image, which a VipsImagePtr takes over at once so that a
 * later throw still releases it. A failed call ends in throw_vips_error, and the functions that
 * use libvips start it before anything else.
 */
#include "tests/image/image_support.h"

#include <vips/vips.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/image/vips_support.h"

namespace owlore::test {
namespace {

std::string save(VipsImage* image, const std::string& suffix_and_options) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_image_write_to_buffer(image, suffix_and_options.c_str(), &buffer, &length, nullptr) != 0) {
    throw_vips_error("test image cannot be saved as " + suffix_and_options);
  }
  // The length is passed because encoded bytes can contain zeros. The buffer belongs to the
  // caller, so it is freed once copied.
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

}  // namespace

std::string make_image(int width, int height, std::vector<double> fill, const std::string& suffix,
                       const std::string& options) {
  ensure_vips_started();
  VipsImage* black = nullptr;
  if (vips_black(&black, width, height, "bands", static_cast<int>(fill.size()), nullptr) != 0) {
    throw_vips_error("vips_black");
  }
  VipsImagePtr owned_black(black);
  // vips_linear computes pixel * scale + offset for each band, so a scale of 0 leaves just the
  // fill value.
  std::vector<double> zero(fill.size(), 0.0);
  VipsImage* filled = nullptr;
  if (vips_linear(black, &filled, zero.data(), fill.data(), static_cast<int>(fill.size()), nullptr) != 0) {
    throw_vips_error("vips_linear");
  }
  VipsImagePtr owned_filled(filled);
  // One value above 255 makes the whole picture 16-bit: {300, 0, 0} is stored as RGB16, {200, 0,
  // 0} as 8-bit sRGB. The test for an empty fill guards the dereference.
  const bool wide = !fill.empty() && *std::max_element(fill.begin(), fill.end()) > 255;
  VipsImage* cast = nullptr;
  if (vips_cast(filled, &cast, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr) != 0) {
    throw_vips_error("vips_cast");
  }
  VipsImagePtr owned_cast(cast);
  const bool colour = fill.size() >= 3;
  VipsInterpretation interpretation = wide ? (colour ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16)
                                           : (colour ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W);
  VipsImage* tagged = nullptr;
  if (vips_copy(cast, &tagged, "interpretation", interpretation, nullptr) != 0) throw_vips_error("vips_copy");
  VipsImagePtr owned_tagged(tagged);
  return save(tagged, suffix + options);
}

std::string make_cmyk_jpeg(int width, int height, std::vector<double> inks) {
  ensure_vips_started();
  VipsImage* black = nullptr;
  if (vips_black(&black, width, height, "bands", 4, nullptr) != 0) throw_vips_error("vips_black");
  VipsImagePtr owned_black(black);
  std::vector<double> zero(4, 0.0);
  VipsImage* filled = nullptr;
  // Four values are read from inks whatever its length, so it must hold at least four. The uchar
  // option gives 8-bit output directly, with no separate cast.
  if (vips_linear(black, &filled, zero.data(), inks.data(), 4, "uchar", TRUE, nullptr) != 0) {
    throw_vips_error("vips_linear");
  }
  VipsImagePtr owned_filled(filled);
  VipsImage* tagged = nullptr;
  // The tag makes the saver take the four bands as inks.
  if (vips_copy(filled, &tagged, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr) != 0) {
    throw_vips_error("vips_copy");
  }
  VipsImagePtr owned_tagged(tagged);
  return save(tagged, ".jpg");
}

std::string make_gradient_jpeg(int width, int height) {
  ensure_vips_started();
  VipsImage* xyz = nullptr;
  if (vips_xyz(&xyz, width, height, nullptr) != 0) throw_vips_error("vips_xyz");
  VipsImagePtr owned_xyz(xyz);
  VipsImage* x = nullptr;
  if (vips_extract_band(xyz, &x, 0, nullptr) != 0) throw_vips_error("vips_extract_band");
  VipsImagePtr owned_x(x);
  // Red rises, green rises more slowly and blue falls from left to right. At width 400, x 0 gives
  // (0, 64, 255) and x 200 gives about (127, 128, 127).
  double scale[3] = {255.0 / width, 128.0 / width, -255.0 / width};
  double offset[3] = {0, 64, 255};
  VipsImage* rgb = nullptr;
  VipsImage* bands[3] = {x, x, x};
  VipsImage* joined = nullptr;
  if (vips_bandjoin(bands, &joined, 3, nullptr) != 0) throw_vips_error("vips_bandjoin");
  VipsImagePtr owned_joined(joined);
  if (vips_linear(joined, &rgb, scale, offset, 3, "uchar", TRUE, nullptr) != 0) throw_vips_error("vips_linear");
  VipsImagePtr owned_rgb(rgb);
  VipsImage* tagged = nullptr;
  if (vips_copy(rgb, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) throw_vips_error("copy");
  VipsImagePtr owned_tagged(tagged);
  return save(tagged, ".jpg[Q=90]");
}

Rgba Decoded::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel off the image");
  // Pixels lie row by row with their bands side by side: in a 4-wide RGB image, (1, 2) starts at
  // (2 * 4 + 1) * 3 = 27. Grey is repeated in all three colours, and a missing alpha reads as 255.
  const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * bands;
  if (bands < 3) return {p[0], p[0], p[0], bands == 2 ? p[1] : std::uint8_t{255}};
  return {p[0], p[1], p[2], bands == 4 ? p[3] : std::uint8_t{255}};
}

Decoded decode(const std::string& bytes) {
  ensure_vips_started();
  // libvips does not copy these bytes and decodes them only when pixels are asked for, so bytes
  // must stay alive until the write to memory below.
  VipsImagePtr image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) throw_vips_error("test decode");
  VipsImage* cast = nullptr;
  // The cast clips and does not rescale, so a 16-bit value of 300 becomes 255.
  if (vips_cast_uchar(image.get(), &cast, nullptr) != 0) throw_vips_error("test cast");
  VipsImagePtr owned(cast);
  size_t size = 0;
  void* memory = vips_image_write_to_memory(cast, &size);
  if (memory == nullptr) throw_vips_error("test read");
  Decoded d;
  d.width = cast->Xsize;
  d.height = cast->Ysize;
  d.bands = cast->Bands;
  d.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return d;
}

bool is_jpeg(const std::string& bytes) {
  // The size test keeps the three reads in bounds. The casts are needed where char is signed,
  // since 0xFF would otherwise compare as -1.
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

void save_artifact(const std::string& bytes, const std::string& name) {
  ensure_vips_started();
  const std::filesystem::path dir = std::filesystem::path(OWLORE_TEST_DIR) / "artifacts";
  std::filesystem::create_directories(dir);
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) throw_vips_error("artifact cannot be decoded");
  // The status is kept until the image is released, because this plain pointer would leak if the
  // throw came first.
  const int status = vips_image_write_to_file(image, (dir / (name + ".png")).c_str(), nullptr);
  g_object_unref(image);
  if (status != 0) throw_vips_error("artifact cannot be written");
}

}  // namespace owlore::test
