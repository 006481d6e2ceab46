// Marking sixteen bytes a compare: for each phrase, its first byte compared here and its
// byte kPairGap on compared there, the two ANDed and every phrase's ORed.
//
// On the default board (veltrix-make-board's: 1M sessions, 20k users, 115 MB of log) the
// marking took 25 ms on the build machine (AMD EPYC), against 195 ms byte by byte
// (veltrix-bench-kernels, medians of 11 rounds).
#include <emmintrin.h>

#include <utility>

#include "log/kernels/entries.h"

namespace veltrix::kernels {
namespace {

using log_phrases::kAll;

template <std::size_t... I>
inline __m128i phrase_marks(const char* q, std::index_sequence<I...>) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + kPairGap));
  __m128i marks = _mm_setzero_si128();
  ((marks = _mm_or_si128(marks, _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kAll[I].front())),
                                              _mm_cmpeq_epi8(there, _mm_set1_epi8(kAll[I][kPairGap]))))),
   ...);
  return marks;
}

std::uint64_t bits(__m128i v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)) & 0xFFFFu; }

}  // namespace

bool mark_sse2(const char* p, std::size_t blocks, const MarkWords& out) {
  std::uint64_t any_nul = 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t marks = 0, feeds = 0, nuls = 0;
    for (std::size_t part = 0; part < kMarkBlock / 16; ++part) {
      const char* q = p + 16 * part;
      marks |= bits(phrase_marks(q, std::make_index_sequence<kAll.size()>{})) << (16 * part);
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      feeds |= bits(_mm_cmpeq_epi8(here, lf)) << (16 * part);
      nuls |= bits(_mm_cmpeq_epi8(here, nul)) << (16 * part);
    }
    out.phrases[b] = marks;
    out.line_feeds[b] = feeds;
    out.nuls[b] = nuls;
    any_nul |= nuls;
  }
  return any_nul != 0;
}

}  // namespace veltrix::kernels
