/*
 * Finds an image's pixel size from its header, without decoding the picture. image_size picks a
 * reader by signature; data that matches none, and gzip data once inflated, is tried as SVG text.
 * The SVG path locates the root start tag, takes attribute values as views into the text and
 * converts them to pixels. A successful reader ends in sized, and failure comes back as an empty
 * optional. The byte helpers do not check bounds, so a reader must test the length before calling
 * them.
 */
#include "core/image/image_header.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace owlore {

namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 | static_cast<unsigned char>(b[at]);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
}

std::optional<ImageSize> sized(std::uint32_t width, std::uint32_t height) {
  // The limit of 2^30 keeps both values within int for the casts below; a PNG field can hold up to
  // 2^32 - 1.
  constexpr std::uint32_t kLargest = 1u << 30;
  if (width == 0 || height == 0 || width > kLargest || height > kLargest) return std::nullopt;
  return ImageSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<ImageSize> png_size(std::string_view b) {
  // The first chunk's type sits at 12, after 8 signature and 4 length bytes; width and height
  // follow and end at byte 24.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return sized(be32(b, 16), be32(b, 20));
}

std::optional<ImageSize> gif_size(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return sized(le16(b, 6), le16(b, 8));
}

// The frame header (SOF) gives the size; it comes after any number of
// segments (EXIF, colour profiles...), each with its length.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  // Starts past the two-byte start-of-image marker; each turn then finds the next 0xFF, skips fill
  // bytes and reads the marker code after them.
  std::size_t at = 2;
  for (;;) {
    while (at < b.size() && static_cast<unsigned char>(b[at]) != 0xFF) ++at;
    while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;
    if (at >= b.size()) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(b[at++]);
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // the image ends or its data begins: no frame
    if (at + 2 > b.size()) return std::nullopt;
    const std::size_t length = be16(b, at);
    // 0xC4, 0xC8 and 0xCC lie in the frame range but are not frame headers, so a size read from
    // them would be nonsense.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // From `at` come 2 bytes of length, 1 of precision, 2 of height and 2 of width, so height is
      // read from the lower offset.
      if (at + 7 > b.size() || length < 7) return std::nullopt;
      return sized(be16(b, at + 5), be16(b, at + 3));
    }
    // The length counts its own two bytes, so a smaller one is malformed; adding it to `at` steps
    // past the segment.
    if (length < 2) return std::nullopt;
    at += length;
  }
}

std::optional<ImageSize> webp_size(std::string_view b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (static_cast<unsigned char>(b[23]) != 0x9D || static_cast<unsigned char>(b[24]) != 0x01 ||
        static_cast<unsigned char>(b[25]) != 0x2A) {
      return std::nullopt;
    }
    // Each lossy field holds a 14-bit size below a 2-bit scaling hint, which the mask drops.
    return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  if (chunk == "VP8L") {
    if (static_cast<unsigned char>(b[20]) != 0x2F) return std::nullopt;
    // Lossless sizes are packed as two 14-bit numbers, each one less than the side: width in bits
    // 0 to 13, height in 14 to 27. A stored 99 means 100 pixels.
    const std::uint32_t bits = le24(b, 21) | static_cast<std::uint32_t>(static_cast<unsigned char>(b[24])) << 24;
    return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
  return std::nullopt;
}

// The start of a gzip-compressed document, inflated; enough to find its
// root element in.
std::string gunzip_start(std::string_view b) {
  constexpr std::size_t kEnough = 64 << 10;
  std::string out(kEnough, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(b.size(), 1u << 30));
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The return value is not consulted: a stream cut short or larger than the buffer still leaves
  // text to search, and the resize keeps just the bytes written.
  inflate(&stream, Z_SYNC_FLUSH);
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The attributes of the document's root element, when it is an svg
// element (with or without a prefix); absent otherwise or when the text
// ends before its start tag does.
std::optional<std::string_view> svg_root_attributes(std::string_view text) {
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at >= text.size() || text[at] != '<') return std::nullopt;
    const std::string_view rest = text.substr(at);
    std::size_t end = std::string_view::npos;
    if (rest.starts_with("<?")) {
      end = text.find("?>", at);
      if (end != std::string_view::npos) end += 2;
    } else if (rest.starts_with("<!--")) {
      // The search starts after the four opening characters, so their dashes cannot double as the
      // closing ones.
      end = text.find("-->", at + 4);
      if (end != std::string_view::npos) end += 3;
    } else if (rest.starts_with("<!")) {
      // A document type declaration, with its internal subset if any.
      const std::size_t subset = text.find('[', at);
      // Declarations inside the subset have closing angle brackets of their own, so when a subset
      // opens first, the end is looked for after its square bracket closes.
      const std::size_t close = text.find('>', at);
      if (subset != std::string_view::npos && subset < close) {
        end = text.find("]", subset);
        if (end != std::string_view::npos) end = text.find('>', end);
      } else {
        end = close;
      }
      if (end != std::string_view::npos) end += 1;
    } else {
      std::size_t name_end = at + 1;
      while (name_end < text.size() && !is_space(text[name_end]) && text[name_end] != '>' && text[name_end] != '/') {
        ++name_end;
      }
      std::string_view name = text.substr(at + 1, name_end - at - 1);
      if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
      if (name != "svg") return std::nullopt;
      const std::size_t close = text.find('>', name_end);
      if (close == std::string_view::npos) return std::nullopt;
      return text.substr(name_end, close - name_end);
    }
    if (end == std::string_view::npos) return std::nullopt;
    at = end;
  }
}

// The value of one attribute of a start tag's attribute text.
std::optional<std::string_view> attribute(std::string_view attributes, std::string_view name) {
  for (std::size_t at = attributes.find(name); at != std::string_view::npos; at = attributes.find(name, at + 1)) {
    // Requires whitespace before the name, so the width in stroke-width is passed over.
    if (at > 0 && !is_space(attributes[at - 1])) continue;
    std::size_t p = at + name.size();
    while (p < attributes.size() && is_space(attributes[p])) ++p;
    if (p >= attributes.size() || attributes[p] != '=') continue;
    ++p;
    while (p < attributes.size() && is_space(attributes[p])) ++p;
    if (p >= attributes.size() || (attributes[p] != '"' && attributes[p] != '\'')) return std::nullopt;
    const std::size_t close = attributes.find(attributes[p], p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return attributes.substr(p + 1, close - p - 1);
  }
  return std::nullopt;
}

// A length in pixels, as SVG user agents take absolute units at 96 pixels
// to the inch; absent for percentages, relative or unknown units.
std::optional<double> pixels(std::string_view length) {
  while (!length.empty() && is_space(length.front())) length.remove_prefix(1);
  while (!length.empty() && is_space(length.back())) length.remove_suffix(1);
  const std::string text(length);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(value) || value <= 0) return std::nullopt;
  // Whatever follows the number is the unit: "50%" leaves "%", which matches nothing below, while
  // "72pt" gives 72 * 96 / 72 = 96.
  const std::string_view unit(end);
  if (unit.empty() || unit == "px") return value;
  if (unit == "pt") return value * 96.0 / 72.0;
  if (unit == "pc") return value * 16.0;
  if (unit == "in") return value * 96.0;
  if (unit == "cm") return value * 96.0 / 2.54;
  if (unit == "mm") return value * 96.0 / 25.4;
  return std::nullopt;
}

std::optional<ImageSize> svg_size(std::string_view text) {
  const std::optional<std::string_view> root = svg_root_attributes(text);
  if (!root) return std::nullopt;
  std::optional<double> width;
  std::optional<double> height;
  if (const auto w = attribute(*root, "width")) width = pixels(*w);
  if (const auto h = attribute(*root, "height")) height = pixels(*h);
  // The box matters only when a side is absent or unusable, such as a width of 100%. With width
  // 200 and box "0 0 100 50", the height becomes 200 * 50 / 100 = 100.
  if (const auto box = attribute(*root, "viewBox"); box && (!width || !height)) {
    std::string numbers(*box);
    for (char& c : numbers) {
      if (c == ',') c = ' ';
    }
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(numbers.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4 && w > 0 && h > 0) {
      // One given side scales the box; none takes the box as it is.
      if (width) {
        height = *width * h / w;
      } else if (height) {
        width = *height * w / h;
      } else {
        width = w;
        height = h;
      }
    }
  }
  // The 1e9 cap keeps the rounding and casts below in range, and lies under the limit in sized.
  if (!width || !height || *width > 1e9 || *height > 1e9) return std::nullopt;
  // A side below one pixel is raised to 1, since 0.3 would round to 0 and be refused.
  return sized(static_cast<std::uint32_t>(std::lround(std::max(1.0, *width))),
               static_cast<std::uint32_t>(std::lround(std::max(1.0, *height))));
}

bool is_gzip(std::string_view b) {
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0x1F && static_cast<unsigned char>(b[1]) == 0x8B;
}

}  // namespace

std::optional<ImageSize> image_size(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return png_size(b);
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return gif_size(b);
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return jpeg_size(b);
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_size(b);
  if (is_gzip(b)) return svg_size(gunzip_start(b));
  return svg_size(b);
}

bool is_svg(std::string_view bytes) {
  // The inflated string lives until the end of this full expression, so has_value is taken here; a
  // view kept beyond it would dangle.
  return svg_root_attributes(is_gzip(bytes) ? std::string_view(gunzip_start(bytes)) : bytes).has_value();
}

}  // namespace owlore
