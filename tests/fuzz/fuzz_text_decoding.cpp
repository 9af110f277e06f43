// decode_text_file on any bytes: UTF-8, UTF-16 and UTF-32 with and without
// their byte-order marks, and the legacy code pages uchardet names.
#include <cstdint>

#include "core/metadata/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const DecodedText decoded = decode_text_file(std::string(bytes));
  check(fuzz::is_utf8(decoded.text), "the text is valid UTF-8");
  check(is_clean_text(decoded.text), "the text holds only characters that XML, tags and terminals carry");
  check(!decoded.encoding.empty(), "the encoding is named");
  if (decoded.encoding.starts_with("UTF-16") || decoded.encoding.starts_with("UTF-32")) {
    const std::size_t unit = decoded.encoding.starts_with("UTF-16") ? 2 : 4;
    check(code_point_count(decoded.text) <= size / unit, "at most one character per unit");
    check(!decoded.text.starts_with("\uFEFF") || !(bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")),
          "a byte-order mark is not part of the text");
  }
  // Text that is clean UTF-8 already is taken as it stands.
  if (is_clean_text(bytes) && fuzz::is_utf8(bytes) && !bytes.starts_with("\xFF\xFE") &&
      !bytes.starts_with("\xFE\xFF")) {
    check(decoded.text == bytes, "clean UTF-8 is read as it stands");
  }
  return 0;
}
