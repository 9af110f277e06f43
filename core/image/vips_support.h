// Thin RAII layer over the libvips C API for the cover code: starting libvips
// once per process, owning VipsImage references, and turning libvips errors
// into exceptions.
//
// libvips is thread-safe once started; every function here may be called
// from any thread.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace owlore {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VipsUnref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsUnref>;

// Starts libvips the first time it is called. Throws ImageError if it cannot.
void ensure_vips_started();

// Throws ImageError with `what` and libvips' pending error text, which it clears.
[[noreturn]] void throw_vips_error(const std::string& what);

// Decodes a picture with one of the raster loaders that covers come in (JPEG,
// PNG, GIF, WebP, TIFF, HEIF), read once from top to bottom, truncated data
// being an error. Bytes that any other libvips loader would take (SVG and PDF
// documents, ImageMagick's many formats) or none at all are refused with
// ImageError before any of them is decoded: a cover made from something that
// is not a picture never reaches a decoder. `bytes` must outlive the image.
VipsImagePtr load_raster(std::string_view bytes);

// Encodes an 8-bit RGB image as a baseline JPEG of the given quality, without metadata.
std::string encode_jpeg(VipsImage* rgb, int quality);

}  // namespace owlore
