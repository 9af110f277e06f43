#include "core/metadata/image_header.h"

#include <vips/vips.h>

#include <cstring>
#include <mutex>

namespace owlore {

namespace {

bool vips_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = VIPS_INIT("owlore") == 0; });
  return ready;
}

}  // namespace

std::optional<ImageSize> image_size(std::string_view bytes) {
  if (bytes.empty() || !vips_ready()) return std::nullopt;
  // The catch-all loaders are not trusted with book content: ImageMagick
  // hands some formats to external interpreters, and a PDF is no picture.
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader || std::strstr(loader, "Magick") || std::strstr(loader, "Pdf")) {
    vips_error_clear();
    return std::nullopt;
  }
  // Sequential access keeps the loader from preparing random access to the
  // pixels; opening reads the header only, the pixels stay undecoded.
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!image) {
    vips_error_clear();
    return std::nullopt;
  }
  const ImageSize size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

}  // namespace owlore
