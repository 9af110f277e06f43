// Tests on eight bytes of text at once. A 64-bit word is read as eight
// lanes of one byte each; every test answers in the high bit of each lane,
// exactly and lane by lane (no carry crosses from one lane into the next),
// so that the lowest lane set is the first byte, in memory order, that
// passes. For scanning long runs of mostly plain text in a few instructions
// a word instead of a few branches a byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace owlore::lanes {

inline constexpr std::uint64_t kHigh = 0x8080808080808080ull;
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

constexpr std::uint64_t repeat(unsigned char byte) { return 0x0101010101010101ull * byte; }

// The eight bytes from p on, the first in the lowest lane.
inline std::uint64_t load(const char* p) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Lanes holding a byte below n, for n from 1 to 0x80.
constexpr std::uint64_t below(std::uint64_t word, unsigned char n) {
  return ~(((word & kLow7) + repeat(static_cast<unsigned char>(0x80 - n))) | word) & kHigh;
}

// Lanes holding exactly this byte.
constexpr std::uint64_t equal(std::uint64_t word, unsigned char byte) {
  const std::uint64_t differs = word ^ repeat(byte);
  return ~(((differs & kLow7) + kLow7) | differs) & kHigh;
}

// Lanes holding a byte from low to high, both below 0x80.
constexpr std::uint64_t within(std::uint64_t word, unsigned char low, unsigned char high) {
  return below(word, static_cast<unsigned char>(high + 1)) & ~below(word, low);
}

// The first lane set in a non-zero answer.
constexpr std::size_t first(std::uint64_t lanes) { return static_cast<std::size_t>(std::countr_zero(lanes)) / 8; }

// How many lanes are set.
// (Each lane's bit moved to the bottom of its byte, and the bytes summed
// into the top one: no processor instruction needed.)
constexpr std::size_t count(std::uint64_t lanes) {
  return static_cast<std::size_t>(((lanes >> 7) * 0x0101010101010101ull) >> 56);
}

}  // namespace owlore::lanes
