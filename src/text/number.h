// Decimal numbers read from text.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace veltrix {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number from [p, end): blanks and tabs are skipped, an optional sign is
// taken, then the digits up to the first other character. The value accumulates in 32
// bits and wraps; text without digits reads as 0. Callers that keep 16 bits keep the low
// 16 bits of the result.
inline std::int32_t read_number(const char* p, const char* end) {
  // The common case first: a field of nothing but digits (two of a time, five of a count).
  if (end - p <= 5 && end > p) {
    std::uint32_t value = 0;
    const char* q = p;
    while (q < end && is_digit(*q)) value = value * 10u + static_cast<std::uint32_t>(*q++ - '0');
    if (q == end) return static_cast<std::int32_t>(value);
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  std::uint32_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

// Eight bytes of text as a word whose lowest byte is the first, on any processor: the
// digit arithmetic below works on words of that order.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
inline void store_word(char* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(p, &word, sizeof word);
}

// The five digits of `value` (at most 99999, with its leading zeros), one in each of the
// low five bytes from the first (as load_word orders text): 0 to 9, not yet characters.
// Worked out for the whole word at once, two lanes of two digits split in one step, not
// a division and a table look-up for each pair (measured beside the tally's rewrite).
constexpr std::uint64_t five_digit_values(std::uint32_t value) {
  // Each quotient a multiplication and a shift, exact over the range it is used for;
  // each remainder folded into the lane it joins.
  const std::uint32_t first = static_cast<std::uint32_t>(value * std::uint64_t{429497} >> 32);  // / 10000
  const std::uint32_t rest = value - first * 10000;                                             // 0 to 9999
  const std::uint32_t high = rest * 5243 >> 19;                                                 // rest / 100
  // high | (rest - 100 * high) << 16: a pair in each 16 bits.
  const std::uint32_t pairs = (rest << 16) - high * (100 * 65536 - 1);
  // n * 103 >> 10 is n / 10 for n below 179; each lane's quotient stays in its four bits.
  const std::uint32_t tens = (pairs * 103 >> 10) & 0x000F000Fu;
  // tens | (pairs - 10 * tens) << 8: a digit in each byte.
  const std::uint32_t digits = (pairs << 8) - tens * (10 * 256 - 1);
  return first | std::uint64_t{digits} << 8;
}

// The five digit characters of a count, as five_digit_values orders them.
inline constexpr std::uint64_t kFiveZeros = 0x3030303030ull;

// The number that the five digit characters in the high five bytes of `word` write (the
// low three bytes are ignored), as load_word gives them. Pairs, then fours, then the
// whole, each step one multiplication for every lane.
constexpr std::uint32_t five_digits_in_high_bytes(std::uint64_t word) {
  std::uint64_t x = (word & 0xFFFFFFFFFF000000ull) - 0x3030303030000000ull;  // "000" and the digits
  x = x * 10 + (x >> 8);  // each even byte: its digit and the next as a pair
  x = ((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
      32;
  return static_cast<std::uint32_t>(x);
}

}  // namespace veltrix
