// core/image: pictures. CoverGenerator (this header) watermarks chosen
// covers and draws text covers; beside it the canvas, fonts and text
// wrapping it draws with, SVG drawing and the image-header reader that
// measures a picture without decoding it. It stands on core/base only, and
// the book reader uses it to rank cover candidates.
//
// CoverGenerator: watermarks chosen covers and draws text covers. Stateless.
//
// Every operation runs on the calling thread and may be called from several
// threads at once; the only shared state is the pseudo-random generator that
// get_random_pastel_color draws from, which is guarded. Results belong to the
// caller.
#pragma once

#include <string>

#include "core/image/canvas.h"
#include "core/image/font.h"

namespace owlore {

class CoverGenerator {
 public:
  // JPEG bytes of the resized, stamped image; the input unchanged on any failure.
  static std::string apply_watermark(const std::string& image_bytes);
  // A cover the user picked: apply_watermark's result for bytes that decode
  // as a picture. Throws ImageError for bytes that do not (a text file named
  // .png, a truncated picture), which must not become an audiobook's cover.
  static std::string picked_cover(const std::string& image_bytes);
  // JPEG bytes of a new text cover on a random pastel background. Throws on failure.
  static std::string generate_image_bytes(const std::string& title, const std::string& author);

  // A random pastel colour from the process's generator (seeded from the
  // system's entropy source, never to a fixed value).
  static Rgb get_random_pastel_color();

  // The first system font that loads at `size` pixels, else the default font
  // at its own fixed size. Loads afresh on every call. Throws FontError only
  // when not even the default font can be loaded.
  static Font get_font(int size);

  // Draws `text` as a block of centred lines from `top` down on a text cover
  // canvas and returns the height it used (0 for no lines).
  static int draw_centered(Canvas& canvas, const std::string& text, const Font& font, int top,
                           Rgb colour = {50, 50, 50});
};

}  // namespace owlore
