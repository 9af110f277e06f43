// CoverGenerator: watermarks chosen covers and draws text covers. Stateless.
#pragma once

#include <string>

namespace owlore {

class CoverGenerator {
 public:
  // JPEG bytes of the resized, stamped image; the input unchanged on any failure.
  static std::string apply_watermark(const std::string& image_bytes);
  // JPEG bytes of a new text cover on a random pastel background. Throws on failure.
  static std::string generate_image_bytes(const std::string& title, const std::string& author);
  // get_random_pastel_color, get_font and draw_centered are declared with the drawing types.
};

}  // namespace owlore
