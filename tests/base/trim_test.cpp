#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace owlore {
namespace {

// trim() as a reader going forwards defines it: everything from the first
// code point that is not white space to the end of the last one.
std::string_view forward_trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_whitespace(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    if (!is_whitespace(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

TEST(Trim, CutsWhiteSpaceOfEveryKindAtBothEndsOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  Call me Ishmael.\r\n", "Call me Ishmael."},
      {"\xE3\x80\x80吾輩は猫である。\xE3\x80\x80", "吾輩は猫である。"},              // ideographic space
      {"\xC2\xA0word\xE2\x80\xAF\xE2\x80\x8A", "word"},                              // no-break, narrow, hair
      {"a \xE2\x80\x8B", "a \xE2\x80\x8B"},                                          // a zero-width space stays
      {"in  the   middle", "in  the   middle"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// Damaged text reads the same from either end: stray continuation bytes,
// cut sequences, and lone bytes that read as U+0085 or U+00A0.
TEST(Trim, DamagedTextTrimsAsReadingForwardsWould) {
  const std::string_view pieces[] = {" ", "\t", "a", "\xE3\x80\x80", "\xC2\xA0", "\xA0", "\x85", "\x80",
                                     "\xE3\x80", "\xE3", "\xF0\x9F\x98\x80", "\xF0\x9F", "\xC2", "猫"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = static_cast<int>(random() % 8);
    for (int i = 0; i < n; ++i) s += pieces[random() % std::size(pieces)];
    ASSERT_EQ(trim(s), forward_trim(s)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace owlore
