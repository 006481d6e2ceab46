// Decimal numbers read from text.
#pragma once

#include <cstdint>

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

}  // namespace veltrix
