// Picture sizes from headers (JPEG, PNG, GIF, WebP) and declared SVG sizes, on any bytes.
#include <cstdint>

#include "core/image/image_header.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto found = image_size(std::string_view(reinterpret_cast<const char*>(data), size));
  if (found) check(found->width > 0 && found->height > 0, "a size found is positive");
  return 0;
}
