// The layout of VELTRIX.DAT: a stamp line, then one fixed-length line per user. Every
// line the run writes has its fixed length, so a line is rewritten in place without
// moving any other byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/number.h"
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

// The most a total holds: a session that would pass it leaves it there.
constexpr unsigned kCountCeiling = 65535;

static_assert(kTotalOffset == 25 && kBestOffset == 30 && kUserLineText == 35);
static_assert(kUserLineSize == 37 && kStampLineSize == 16);
static_assert(kUserLineText + 1 < kReadCapacity && kStampDigits + 1 < kReadCapacity);

// Writes `value` (at most 99999: a regular line's best may be) as exactly kCountWidth
// digits with leading zeros.
inline void put_count(char* out, unsigned value) {
  char digits[8];
  store_word(digits, five_digit_values(value) | kFiveZeros);
  std::memcpy(out, digits, kCountWidth);
}

// A count in five digits, as the run writes it.
inline unsigned five_digits(const char* d) {
  return unsigned(d[0] - '0') * 10000 + unsigned(d[1] - '0') * 1000 + unsigned(d[2] - '0') * 100 +
         unsigned(d[3] - '0') * 10 + unsigned(d[4] - '0');
}

// The bytes a user line of a regular tally (every line as the run writes it) takes from
// `p`, its first character: the 35 characters, then CR LF (37) or a lone LF (36), told by
// the byte after them alone, as a regular line's last character is a digit, never a CR.
// Every step from one line of the run's kind to the next is this one.
inline std::size_t regular_line_step(const char* p) {
  return p[kUserLineText] == '\r' ? kUserLineText + 2 : kUserLineText + 1;
}

// The two counts of a line, from the ten digits at `p` (its column 25), each read as the
// five digits it is, and written back there: two loads and two stores of words, each
// within the ten digits.
struct LineCounts {
  unsigned total;
  unsigned best;
};
inline LineCounts read_ten_digits(const char* p) {
  static_assert(kBestOffset - kTotalOffset == kCountWidth && kCountWidth == 5);
  return LineCounts{five_digits_in_high_bytes(load_word(p) << 24),  // characters 0 to 4
                    five_digits_in_high_bytes(load_word(p + 2))};   // characters 5 to 9
}
inline void put_ten_digits(char* p, unsigned total, unsigned best) {
  const std::uint64_t total_digits = five_digit_values(total) | kFiveZeros;
  const std::uint64_t best_digits = five_digit_values(best) | kFiveZeros;
  store_word(p, total_digits);  // its last three bytes are rewritten next
  store_word(p + 2, total_digits >> 16 | best_digits << 24);
}

// The two five-digit counts at `p` (a line's ten count characters), each as a word whose
// order is the order of the counts: its characters with the last in the lowest byte.
inline std::uint64_t total_key(const char* p) {
  return __builtin_bswap64(load_word(p)) >> 24;
}  // characters 0 to 4
inline std::uint64_t best_key(const char* p) {
  return __builtin_bswap64(load_word(p + 2)) & 0xFFFFFFFFFFull;
}  // 5 to 9
// "65535" as such a word.
constexpr std::uint64_t kCountCeilingKey = 0x3635353335ull;

// A session of `count` messages added to a line's counts: the total capped at
// kCountCeiling, the best raised to the count. Every way of adding a session to a line
// comes to this; add_session_digits is its fast form on the digits, and the tests hold
// the two together.
struct NewCounts {
  unsigned total;
  unsigned best;
};
inline NewCounts add_session(unsigned old_total, unsigned old_best, unsigned count) {
  return NewCounts{old_total + count > kCountCeiling ? kCountCeiling : old_total + count,
                   count > old_best ? count : old_best};
}

// True when neither of the two counts at `p` is above 65535: the counts
// add_session_digits takes.
inline bool counts_fit_16_bits(const char* p) {
  const std::uint64_t total = total_key(p), best = best_key(p);
  return (total <= kCountCeilingKey) & (best <= kCountCeilingKey);
}

// A session of `count` messages (at most 65535) added to the ten digits at `p`, a line's
// counts as the run writes them (each any five digits): the digits that reading both
// counts as numbers, adding the session (add_session) and writing them back give. The run
// takes it for counts that fit 16 bits (counts_fit_16_bits), as every read of a line
// takes a wider count by its low 16 bits. Worked out on the digits themselves, without
// reading them as numbers: each count's five digits as a word with its last digit in the
// lowest byte, where the order of words is the order of the numbers, and the session's
// digits added to the total's with a carry from each byte to the next. Every counted
// session takes this, in place of reading both counts digit by digit, adding, and writing
// them from a table of pairs: nearly twice the work for each session, and the console's
// line shares the session's digits.
[[gnu::always_inline]] inline void add_session_digits(char* p, unsigned count) {
  const std::uint64_t total = total_key(p);
  const std::uint64_t best = best_key(p);
  const std::uint64_t session = __builtin_bswap64(five_digit_values(count)) >> 24;  // 0 to 9 each
  // Each byte of the total, '0' + d, raised by 0xC6 is 0xF6 + d: with the session's digit
  // and the carry from the byte below, it passes 0xFF, and carries, just where the
  // digits' sum passes 9, leaving that sum less ten. A byte that did not carry holds
  // 0xF6 more than its sum, and has its high bit set. A carry out of the fifth digit
  // lands in the sixth byte: a sum of 100000 or more, above the ceiling either way.
  const std::uint64_t sum = total + session + 0xC6C6C6C6C6ull;
  const std::uint64_t uncarried = sum >> 7 & 0x0101010101ull;
  const std::uint64_t sum_digits = (sum - uncarried * 0xF6) + kFiveZeros;  // characters now
  const std::uint64_t new_total = sum_digits > kCountCeilingKey ? kCountCeilingKey : sum_digits;
  const std::uint64_t session_digits = session + kFiveZeros;
  const std::uint64_t new_best = session_digits > best ? session_digits : best;
  const std::uint64_t total_out = __builtin_bswap64(new_total) >> 24;  // first digit lowest again
  store_word(p, total_out);                                            // its last three bytes are rewritten next
  store_word(p + 2, total_out >> 16 | __builtin_bswap64(new_best));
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
  return (((a & kHighHalves) ^ kThrees) | (((a + kSixes) & kHighHalves) ^ kThrees) | ((b & kHighHalves) ^ kThrees) |
          (((b + kSixes) & kHighHalves) ^ kThrees)) == 0;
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
