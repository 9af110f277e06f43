// Titles and authors as books give them: trimmed of the whitespace set at
// both ends, every run inside made one blank, other characters untouched.
#include <gtest/gtest.h>

#include <string>

#include "core/base/text.h"

namespace owlore {
namespace {

TEST(CollapseWhitespace, TrimsAndMakesEveryRunOneBlank) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Metamorphosis ", "Metamorphosis"},
      {"  Franz   Kafka\n", "Franz Kafka"},
      {"War\tand\r\nPeace", "War and Peace"},
      {"\u3000\u5410\u3000\u8349\u3000", "\u5410 \u8349"},          // ideographic spaces
      {"Les\u00a0Mis\u00e9rables\u2009", "Les Mis\u00e9rables"},  // no-break and thin space
      {"A\u200bB", "A\u200bB"},                                    // a zero-width space is no blank
      {" \t\n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace owlore
