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

// Encodes an 8-bit RGB image as a baseline JPEG of the given quality, without metadata.
std::string encode_jpeg(VipsImage* rgb, int quality);

}  // namespace owlore
