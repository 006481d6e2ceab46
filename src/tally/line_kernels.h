// The two tests of a tally line that run for every line the map's build and the reads of
// the tally meet: no LF or NUL among a user line's 35 characters, and those with its ten
// count characters digits. The plain form is the reference and the only one on a target
// without SSE2; the SSE2 form answers each from three loads of 16 bytes. This file is the
// tally's one seam for the instruction set.
#pragma once

#include <cstddef>

#include "tally/user_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrix::tally_kernels {

using tally_layout::kTotalOffset;
using tally_layout::kUserLineText;

// True when none of the 35 characters at `p` is an LF or a NUL.
inline bool no_break_plain(const char* p) {
  for (std::size_t i = 0; i < kUserLineText; ++i) {
    if (p[i] == '\n' || p[i] == '\0') return false;
  }
  return true;
}

// The same, and the ten characters of the counts are digits.
inline bool counted_plain(const char* p) { return tally_layout::ten_digits(p + kTotalOffset) && no_break_plain(p); }

#if defined(__SSE2__)
inline constexpr bool kVectorForms = true;

inline bool no_break_sse2(const char* p) {
  static_assert(kUserLineText == 35);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  const auto breaks = [&](std::size_t at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_or_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(here, nul));
  };
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(breaks(0), breaks(16)), breaks(kUserLineText - 16))) == 0;
}

// Both tests from the same three loads: the last holds the ten digits in its top ten
// bytes. Each byte raised by 0x50 puts the digits alone at 0x80 to 0x89, the smallest of
// signed bytes.
inline bool counted_sse2(const char* p) {
  static_assert(kUserLineText == 35 && kTotalOffset == 25);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kUserLineText - 16));
  const __m128i breaks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(first, lf), _mm_cmpeq_epi8(first, nul)),
                                      _mm_or_si128(_mm_cmpeq_epi8(middle, lf), _mm_cmpeq_epi8(middle, nul)));
  const __m128i digits =
      _mm_cmplt_epi8(_mm_add_epi8(last, _mm_set1_epi8(0x50)), _mm_set1_epi8(static_cast<char>(0x8A)));
  // No LF or NUL in characters 0 to 31; 32 to 34 are digits, and so are 25 to 31.
  constexpr int kDigitBytes = 0xFFC0;
  return _mm_movemask_epi8(breaks) == 0 && (_mm_movemask_epi8(digits) & kDigitBytes) == kDigitBytes;
}

inline bool no_break(const char* p) { return no_break_sse2(p); }
inline bool counted(const char* p) { return counted_sse2(p); }
#else
inline constexpr bool kVectorForms = false;

inline bool no_break(const char* p) { return no_break_plain(p); }
inline bool counted(const char* p) { return counted_plain(p); }
#endif

}  // namespace veltrix::tally_kernels
