// split_sentences and the UTF-8 helpers on any bytes.
#include <cstdint>

#include "core/metadata/sentences.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = sanitize_utf8(raw);
  check(fuzz::is_utf8(text), "sanitize_utf8 gives valid UTF-8");
  check(sanitize_utf8(text) == text, "sanitize_utf8 keeps valid text");

  const std::vector<std::string> sentences = split_sentences(text);
  std::string joined;
  for (const std::string& s : sentences) {
    check(!s.empty(), "no sentence is empty");
    check(fuzz::is_utf8(s), "sentences are valid UTF-8");
    joined += s;
  }
  // Sentences are cut, never altered: they join back to the text, but for a
  // blank remainder after the last cut.
  check(text.compare(0, joined.size(), joined) == 0, "sentences join back to the text");
  check(is_blank(std::string_view(text).substr(joined.size())), "only a blank remainder is dropped");

  const std::string_view trimmed = trim(text);
  check(is_blank(text) == trimmed.empty(), "blank text trims to nothing");
  check(trim(trimmed) == trimmed, "trim is idempotent");
  const std::string lower = to_lower(text);
  check(fuzz::is_utf8(lower), "to_lower gives valid UTF-8");
  check(code_point_count(lower) == code_point_count(text), "to_lower keeps the code point count");

  // Malformed input must not stop the scan.
  std::size_t pos = 0;
  std::size_t steps = 0;
  while (pos < raw.size()) {
    const std::size_t before = pos;
    next_code_point(raw, pos);
    check(pos > before && pos <= raw.size(), "next_code_point advances within the text");
    ++steps;
  }
  check(steps <= raw.size(), "at most one step per byte");
  return 0;
}
