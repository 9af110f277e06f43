#include "core/base/byte_lanes.h"

#include <gtest/gtest.h>

#include <random>

namespace owlore {
namespace {

// Each test against the same test made byte by byte, on words full of the
// bytes at the edges of the ranges, where a carry between lanes would show.
TEST(ByteLanes, EveryLaneAnswersForItsOwnByte) {
  const unsigned char edges[] = {0x00, 0x01, 0x08, 0x1F, 0x20, 0x21, 0x26, 0x40, 0x60, 0x61,
                                 0x7A, 0x7B, 0x7E, 0x7F, 0x80, 0x81, 0xA0, 0xE3, 0xFE, 0xFF};
  std::mt19937_64 random(7);
  for (int round = 0; round < 20000; ++round) {
    unsigned char bytes[8];
    for (unsigned char& byte : bytes) {
      byte = round % 2 ? edges[random() % std::size(edges)] : static_cast<unsigned char>(random());
    }
    const std::uint64_t word = lanes::load(reinterpret_cast<const char*>(bytes));
    for (const unsigned char n : {0x01, 0x20, 0x21, 0x61, 0x7B, 0x80}) {
      std::uint64_t expected = 0;
      for (int i = 0; i < 8; ++i) expected |= std::uint64_t{bytes[i] < n} << (8 * i + 7);
      ASSERT_EQ(lanes::below(word, n), expected) << "below " << int{n};
    }
    for (const unsigned char b : {0x00, 0x20, 0x26, 0x7F, 0x80, 0xFF}) {
      std::uint64_t expected = 0;
      for (int i = 0; i < 8; ++i) expected |= std::uint64_t{bytes[i] == b} << (8 * i + 7);
      ASSERT_EQ(lanes::equal(word, b), expected) << "equal " << int{b};
    }
    std::uint64_t letters = 0;
    for (int i = 0; i < 8; ++i) letters |= std::uint64_t{bytes[i] >= 'a' && bytes[i] <= 'z'} << (8 * i + 7);
    ASSERT_EQ(lanes::within(word, 'a', 'z'), letters);
    if (letters != 0) {
      std::size_t first = 0;
      while (bytes[first] < 'a' || bytes[first] > 'z') ++first;
      ASSERT_EQ(lanes::first(letters), first);
    }
  }
}

}  // namespace
}  // namespace owlore
