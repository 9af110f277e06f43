/*
 * Starts libvips on demand, admits image bytes only for an approved set of loaders, and returns
 * images or JPEG bytes through owning C++ types. Loading starts the library itself, while encoding
 * takes an image that already exists. Failed decoding and encoding both go through one helper that
 * empties libvips' error buffer into an ImageError.
 */
#include "core/image/vips_support.h"

#include <mutex>

namespace owlore {
namespace {

// libvips names the loader by its class.
bool is_raster_loader(std::string_view loader) {
  for (std::string_view ok : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
                              "VipsForeignLoadGif", "VipsForeignLoadWebp", "VipsForeignLoadTiff",
                              "VipsForeignLoadHeif"}) {
    if (loader.starts_with(ok)) return true;
  }
  return false;
}

}  // namespace

void ensure_vips_started() {
  // A failed start is remembered too: the call_once body returns normally, so later calls skip it
  // and throw again.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = VIPS_INIT("owlore") == 0;
    // Covers are made once and not asked for again; cached operations would
    // only keep decoded pictures alive.
    if (started) vips_cache_set_max(0);
  });
  if (!started) throw ImageError("libvips could not be started");
}

void throw_vips_error(const std::string& what) {
  // Copied before the clear, which would wipe the text.
  std::string detail = vips_error_buffer();
  vips_error_clear();
  while (!detail.empty() && detail.back() == '\n') detail.pop_back();
  throw ImageError(detail.empty() ? what : what + ": " + detail);
}

VipsImagePtr load_raster(std::string_view bytes) {
  ensure_vips_started();
  if (bytes.empty()) throw ImageError("no image bytes");
  // Only the loaders' signature checks look at the bytes here.
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  // Otherwise the failed search's message would turn up in a later, unrelated error.
  if (loader == nullptr) vips_error_clear();
  if (loader == nullptr || !is_raster_loader(loader)) throw ImageError("not a picture of a supported format");
  VipsImagePtr image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!image) throw_vips_error("cannot decode the image");
  return image;
}

std::string encode_jpeg(VipsImage* rgb, int quality) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(rgb, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0) {
    throw_vips_error("JPEG encoding failed");
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  // libvips allocated the buffer with GLib, so g_free must release it once copied.
  g_free(buffer);
  return bytes;
}

}  // namespace owlore
