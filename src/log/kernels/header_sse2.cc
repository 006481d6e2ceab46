// Judging a header sixteen bytes a compare: a line of 48 to 64 characters, the common
// kind, answered from the places of its bytes (PlacedLine), found in one pass; any other
// line, and a line of a rare kind, asked question by question with the SSE2 searches.
//
// On the default board (veltrix-make-board's: 1M sessions, 20k users, 1M headers) judging
// took 25 ms on the build machine (AMD EPYC), against 42 ms plainly
// (veltrix-bench-kernels, medians of 11 rounds).
#include "log/kernels/entries.h"
#include "log/kernels/header_x86.h"

namespace veltrix::kernels {
namespace {

using namespace header_judge;

// The 64 columns from the line's start, sixteen a compare: the time read and the
// bracket's number read apart, not from a mask of the digits as the AVX2 judge has it.
struct PlacedLineSse2 : PlacedLine<Sse2SearchedLine> {
  // -1 for a number the searched questions read.
  int bracket_number(long bracket) const { return bracket_number_at_once(text, n, bracket); }
};

inline PlacedLineSse2 place_sse2(const char* text, std::size_t n) {
  __m128i part[4];
  const unsigned char* const window = kInLineWindow + 64 - n;
  for (int i = 0; i < 4; ++i) {
    part[i] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * i)));
  }
  auto bits = [&](auto&& test) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[0])))} |
           std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[1])))} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[2])))} << 32 |
           std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[3])))} << 48;
  };
  auto equal_to = [](char c) { return [c](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }; };
  PlacedLineSse2 line{{text, n, 0, 0, 0, 0, 0}};
  line.dash = bits(equal_to('-'));
  line.slash = bits(equal_to('/'));
  line.dot = bits(equal_to('.'));
  line.bracket_bits = bits(equal_to('['));
  line.rare = bits([](__m128i x) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('v')), _mm_cmpeq_epi8(x, _mm_set1_epi8('y'))),
                        _mm_cmpeq_epi8(x, _mm_set1_epi8(kEndOfFileMark)));
  });
  return line;
}

}  // namespace

// Out of line: lines outside the placed range are rare, and so kept out of the walk's loop.
__attribute__((noinline)) HeaderVerdict judge_searched_sse2(const char* text, std::size_t n,
                                                            const HeaderRules& rules, const HeaderBounds& bounds,
                                                            SessionHeader* header) {
  return judge(Sse2SearchedLine{text, n}, rules, bounds, header).verdict();
}

HeaderVerdict judge_sse2(const char* text, std::size_t n, const HeaderRules& rules, const HeaderBounds& bounds,
                         SessionHeader* header) {
  static_assert(kPlacedMin + kLineSlack >= 64);
  if (n < kPlacedMin || n > 64) return judge_searched_sse2(text, n, rules, bounds, header);
  const Outcome outcome = judge(place_sse2(text, n), rules, bounds, header);
  if (outcome.is_handed_over()) [[unlikely]]
    return judge_searched_sse2(text, n, rules, bounds, header);
  return outcome.verdict();
}

}  // namespace veltrix::kernels
