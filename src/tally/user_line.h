// The layout of VELTRIX.DAT: a stamp line, then one fixed-length line per user. Every
// line the run writes has its fixed length, so a line is rewritten in place without
// moving any other byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/user_name.h"

namespace veltrix::tally_layout {

// The stamp line: the date in eight digits and the time in six, then CR LF.
constexpr std::size_t kStampDigits = 14;
constexpr std::size_t kStampDateDigits = 8;
constexpr std::size_t kStampLineSize = kStampDigits + 2;  // on disk

// A user line: the name, the total and the best session, then CR LF.
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kNameWidth = UserName::kSize;
constexpr std::size_t kCountWidth = 5;  // every 16-bit count in five digits
constexpr std::size_t kTotalOffset = kNameOffset + kNameWidth;
constexpr std::size_t kBestOffset = kTotalOffset + kCountWidth;
constexpr std::size_t kUserLineText = kBestOffset + kCountWidth;  // without its line end
constexpr std::size_t kUserLineSize = kUserLineText + 2;          // on disk

// Every read of the tally: a stamp line or a user line fits whole.
constexpr std::size_t kReadCapacity = 60;

static_assert(kTotalOffset == 25 && kBestOffset == 30 && kUserLineText == 35);
static_assert(kUserLineSize == 37 && kStampLineSize == 16);
static_assert(kUserLineText + 1 < kReadCapacity && kStampDigits + 1 < kReadCapacity);

// Writes `value` (at most 65535) as exactly kCountWidth digits with leading zeros. Two
// digits at a time from a table: it runs for every counted session.
inline void put_count(char* out, unsigned value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const unsigned low = value % 10000;
  out[0] = static_cast<char>('0' + value / 10000 % 10);
  const char* high_pair = kPairs + 2 * (low / 100);
  const char* low_pair = kPairs + 2 * (low % 100);
  out[1] = high_pair[0];
  out[2] = high_pair[1];
  out[3] = low_pair[0];
  out[4] = low_pair[1];
}

// A count in five digits, as the run writes it.
inline unsigned five_digits(const char* d) {
  return unsigned(d[0] - '0') * 10000 + unsigned(d[1] - '0') * 1000 + unsigned(d[2] - '0') * 100 +
         unsigned(d[3] - '0') * 10 + unsigned(d[4] - '0');
}

// True when the ten characters at `p` (a line's two counts) are digits: two overlapping
// words, every byte 0x30 to 0x39 (its high half 3, and still 3 with 6 added). It runs for
// every line of the tally.
inline bool ten_digits(const char* p) {
  constexpr std::uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0ull;
  constexpr std::uint64_t kThrees = 0x3030303030303030ull;
  constexpr std::uint64_t kSixes = 0x0606060606060606ull;
  static_assert(2 * kCountWidth == 10);
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 2, 8);
  return (((a & kHighHalves) ^ kThrees) | (((a + kSixes) & kHighHalves) ^ kThrees) |
          ((b & kHighHalves) ^ kThrees) | (((b + kSixes) & kHighHalves) ^ kThrees)) == 0;
}

// The text of a user line, without its line end.
struct UserLineText {
  char chars[kUserLineText];
};

inline UserLineText make_user_line(const char* name, unsigned total, unsigned best) {
  UserLineText line;
  for (std::size_t i = 0; i < kNameWidth; ++i) line.chars[kNameOffset + i] = name[i];
  put_count(line.chars + kTotalOffset, total);
  put_count(line.chars + kBestOffset, best);
  return line;
}

}  // namespace veltrix::tally_layout
