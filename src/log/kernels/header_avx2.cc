// Judging a header thirty-two bytes a compare, the whole test built for the processor's
// thirty-two-byte compares so that the places stay in registers: a line of 48 to 64
// characters answered from the places of its bytes and a mask of its digits; any other
// line, and a line of a rare kind, left to the SSE2 judge's searched questions. The
// columns past the line's end are set to 0 (a byte no question is about) by a window of
// a mask, the compares' bytes are read from memory with the compares, and the three rare
// bytes, whose low four bits differ, are found by one look-up of the byte each low four
// bits would be.
//
// On the default board (veltrix-make-board's: 1M sessions, 20k users, 1M headers) judging
// took 20 ms on the build machine (AMD EPYC), against 25 ms with the SSE2 judge and 42 ms
// plainly (veltrix-bench-kernels, medians of 11 rounds).
#include <immintrin.h>

#include <array>

#include "log/kernels/entries.h"
#include "log/kernels/header_x86.h"

#define VELTRIX_AVX2 __attribute__((target("avx2")))

namespace veltrix::kernels {
namespace {

using namespace header_judge;

// Byte i of each sixteen: the rare byte whose low four bits are i, else 128, which no
// byte below 128 equals (and a byte from 128 up looks up 0).
alignas(32) constexpr unsigned char kRareByOwnLowBits[32] = {
    128, 128, 128, 128, 128, 128, 'v', 128, 128, 'y', kEndOfFileMark, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 'v', 128, 128, 'y', kEndOfFileMark, 128, 128, 128, 128, 128};
static_assert(('v' & 15) == 6 && ('y' & 15) == 9 && (kEndOfFileMark & 15) == 10);
// Thirty-two of each byte the places are of, '-', '/', '.', '[', then of '0' and of 9
// (a digit less '0' is at most 9).
template <std::size_t size>
constexpr auto each32(const char (&bytes)[size]) {
  std::array<char, 32 * (size - 1)> each{};
  for (std::size_t i = 0; i < each.size(); ++i) each[i] = bytes[i / 32];
  return each;
}
alignas(32) constexpr auto kEach32 = each32("-/.[0\x09");
// Byte i of each sixteen: the blank (a space or a tab) whose low four bits are i, else
// 128, as above.
alignas(32) constexpr unsigned char kBlankByOwnLowBits[32] = {
    ' ', 128, 128, 128, 128, 128, 128, 128, 128, '\t', 128, 128, 128, 128, 128, 128,
    ' ', 128, 128, 128, 128, 128, 128, 128, 128, '\t', 128, 128, 128, 128, 128, 128};
static_assert((' ' & 15) == 0 && ('\t' & 15) == 9);

// The thirty-two bytes of a table at `p`, kept as an operand in memory: hidden from the
// compiler, which would otherwise make each constant afresh in a register for every
// compare.
VELTRIX_AVX2 inline const __m256i* table_in_memory(const void* p) {
  asm("" : "+r"(p));
  return static_cast<const __m256i*>(p);
}

VELTRIX_AVX2 inline std::uint64_t columns(__m256i low, __m256i high, const __m256i* key) {
  return std::uint64_t{
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, _mm256_load_si256(key))))} |
         std::uint64_t{
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, _mm256_load_si256(key))))}
             << 32;
}

// The line's places, its columns kept for the blanks, and a mask of the digits among
// the 64 columns: the year's digits, the time's four digits, and the blanks and digits
// after the "[", are told from it.
struct PlacedLineAvx2 : PlacedLine<Sse2SearchedLine> {
  __m256i low, high;
  std::uint64_t digits;

  // The date as take_date takes it, the year's two digits told from the mask: the
  // columns past the line's end hold none.
  long date(SessionHeader* header) const {
    const long at = separator_column(header);
    if (at < 2 || (digits >> at >> 4 & 3) != 3) return -1;
    put_date_key(text + at - 2, header);
    return at - 2;
  }
  bool time_in_digits() const { return (digits & 0b11011) == 0b11011; }
  // The bracketed number, the line's blanks at `blanks_in_line`; -1 for a number the
  // searched questions read.
  [[gnu::always_inline]] int number_after(long bracket, std::uint64_t blanks_in_line) const {
    // The "[" stands in a column from 6 to 63: the columns after it, shifted by less than 64.
    const std::size_t from = static_cast<std::size_t>(bracket) + 1;
    const int blanks = std::countr_zero(~(blanks_in_line >> bracket >> 1));
    const int count = std::countr_zero(~(digits >> bracket >> 1 >> blanks));
    const char* const first = text + from + blanks;
    if (count == 0) {
      // No digit: the number is 0 unless a sign stands there, which read_number takes.
      if (from + static_cast<std::size_t>(blanks) < n && (*first == '+' || *first == '-')) return -1;
      return 0;
    }
    if (count > 8) return -1;
    return value_of_digits_at(first, count);
  }

  VELTRIX_AVX2 int bracket_number(long bracket) const {
    // The blanks by one look-up, as the rare bytes (a 0 past the line's end looks up a
    // space, which it is not).
    const __m256i blank_table = _mm256_load_si256(table_in_memory(kBlankByOwnLowBits));
    const std::uint64_t blanks_in_line =
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, low), low)))} |
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, high), high)))}
            << 32;
    return number_after(bracket, blanks_in_line);
  }
};

VELTRIX_AVX2 inline PlacedLineAvx2 place_avx2(const char* text, std::size_t n) {
  const unsigned char* const window = kInLineWindow + 64 - n;
  const __m256i low = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window)));
  const __m256i high = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32)));
  const __m256i rare_table = _mm256_load_si256(table_in_memory(kRareByOwnLowBits));
  const __m256i* const each = table_in_memory(kEach32.data());
  const __m256i rare = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(rare_table, low), low),
                                       _mm256_cmpeq_epi8(_mm256_shuffle_epi8(rare_table, high), high));
  // A digit less '0' is at most 9 as an unsigned byte; a 0 past the line's end is not.
  const __m256i zero = _mm256_load_si256(each + 4), nine = _mm256_load_si256(each + 5);
  const __m256i low_less_zero = _mm256_sub_epi8(low, zero), high_less_zero = _mm256_sub_epi8(high, zero);
  const std::uint64_t digits =
      std::uint64_t{static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(low_less_zero, nine), low_less_zero)))} |
      std::uint64_t{static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(high_less_zero, nine), high_less_zero)))}
          << 32;
  return PlacedLineAvx2{
      {text, n, columns(low, high, each), columns(low, high, each + 1), columns(low, high, each + 2),
       columns(low, high, each + 3), static_cast<std::uint64_t>(!_mm256_testz_si256(rare, rare))},
      low,
      high,
      digits};
}

}  // namespace

VELTRIX_AVX2 HeaderVerdict judge_avx2(const char* text, std::size_t n, const HeaderRules& rules,
                                      const HeaderBounds& bounds, SessionHeader* header) {
  static_assert(kPlacedMin + kLineSlack >= 64);
  if (n < kPlacedMin || n > 64) return judge_searched_sse2(text, n, rules, bounds, header);
  const Outcome outcome = judge(place_avx2(text, n), rules, bounds, header);
  if (outcome.is_handed_over()) [[unlikely]]
    return judge_searched_sse2(text, n, rules, bounds, header);
  return outcome.verdict();
}

}  // namespace veltrix::kernels
