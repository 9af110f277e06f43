#include "core/image/vips_support.h"

#include <mutex>

namespace owlore {

void ensure_vips_started() {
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
  std::string detail = vips_error_buffer();
  vips_error_clear();
  while (!detail.empty() && detail.back() == '\n') detail.pop_back();
  throw ImageError(detail.empty() ? what : what + ": " + detail);
}

std::string encode_jpeg(VipsImage* rgb, int quality) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(rgb, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0) {
    throw_vips_error("JPEG encoding failed");
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

}  // namespace owlore
