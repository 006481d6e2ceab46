#include "log/phrase_marks.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTRIX_X86 1
#endif

namespace veltrix {
namespace {

using log_phrases::kAll;
constexpr std::size_t kPhrases = kAll.size();
using Phrases = std::make_index_sequence<kPhrases>;

// A phrase's mark: its first byte here and its last byte where it would end.
template <std::size_t I>
constexpr char kFirst = kAll[I].front();
template <std::size_t I>
constexpr char kLast = kAll[I].back();
template <std::size_t I>
constexpr std::size_t kLastAt = kAll[I].size() - 1;

// Portable: each byte looked up in a table of first bytes, then the phrase's last byte
// compared.
struct FirstByteTable {
  signed char phrase[256];
};
constexpr FirstByteTable kFirstByte = [] {
  FirstByteTable table{};
  for (int c = 0; c < 256; ++c) {
    table.phrase[c] = static_cast<signed char>(log_phrases::phrase_beginning_with(static_cast<char>(c)));
  }
  return table;
}();

void mark_portable(const char* p, std::size_t blocks, const MarkWords& out) {
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t marks = 0, feeds = 0, nuls = 0;
    for (std::size_t i = 0; i < kMarkBlock; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      feeds |= std::uint64_t{c == '\n'} << i;
      nuls |= std::uint64_t{c == 0} << i;
      const int k = kFirstByte.phrase[c];
      if (k >= 0 && p[i + kAll[static_cast<std::size_t>(k)].size() - 1] ==
                        kAll[static_cast<std::size_t>(k)].back()) {
        marks |= std::uint64_t{1} << i;
      }
    }
    out.phrases[b] = marks;
    out.line_feeds[b] = feeds;
    out.nuls[b] = nuls;
  }
}

#if defined(VELTRIX_X86) && defined(__SSE2__)

template <std::size_t... I>
inline __m128i sse2_marks(const char* q, std::index_sequence<I...>) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  __m128i marks = _mm_setzero_si128();
  ((marks = _mm_or_si128(
        marks, _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kFirst<I>)),
                             _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + kLastAt<I>)),
                                            _mm_set1_epi8(kLast<I>))))),
   ...);
  return marks;
}

std::uint64_t sse2_bits(__m128i v) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v)) & 0xFFFFu;
}

void mark_sse2(const char* p, std::size_t blocks, const MarkWords& out) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t marks = 0, feeds = 0, nuls = 0;
    for (std::size_t part = 0; part < kMarkBlock / 16; ++part) {
      const char* q = p + 16 * part;
      marks |= sse2_bits(sse2_marks(q, Phrases{})) << (16 * part);
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      feeds |= sse2_bits(_mm_cmpeq_epi8(here, lf)) << (16 * part);
      nuls |= sse2_bits(_mm_cmpeq_epi8(here, nul)) << (16 * part);
    }
    out.phrases[b] = marks;
    out.line_feeds[b] = feeds;
    out.nuls[b] = nuls;
  }
}

#define VELTRIX_AVX2 1

template <std::size_t... I>
__attribute__((target("avx2"))) inline __m256i avx2_marks(const char* q,
                                                          std::index_sequence<I...>) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  __m256i marks = _mm256_setzero_si256();
  ((marks = _mm256_or_si256(
        marks,
        _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(kFirst<I>)),
                         _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + kLastAt<I>)),
                                           _mm256_set1_epi8(kLast<I>))))),
   ...);
  return marks;
}

__attribute__((target("avx2"))) void mark_avx2(const char* p, std::size_t blocks,
                                               const MarkWords& out) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i nul = _mm256_setzero_si256();
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto bits = [](__m256i v) __attribute__((target("avx2"))) {
      return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
    };
    out.phrases[b] = bits(avx2_marks(p, Phrases{})) | bits(avx2_marks(p + 32, Phrases{})) << 32;
    out.line_feeds[b] = bits(_mm256_cmpeq_epi8(low, lf)) | bits(_mm256_cmpeq_epi8(high, lf)) << 32;
    out.nuls[b] = bits(_mm256_cmpeq_epi8(low, nul)) | bits(_mm256_cmpeq_epi8(high, nul)) << 32;
  }
}

#endif

}  // namespace

bool mark_path_runs_here(MarkPath path) {
  switch (path) {
    case MarkPath::portable:
      return true;
    case MarkPath::sse2:
#if defined(VELTRIX_X86) && defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case MarkPath::avx2:
#if defined(VELTRIX_AVX2)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

MarkPath best_mark_path() {
  static const MarkPath best = mark_path_runs_here(MarkPath::avx2)   ? MarkPath::avx2
                               : mark_path_runs_here(MarkPath::sse2) ? MarkPath::sse2
                                                                     : MarkPath::portable;
  return best;
}

void mark_phrases(MarkPath path, const char* p, std::size_t blocks, const MarkWords& out) {
  switch (path) {
#if defined(VELTRIX_AVX2)
    case MarkPath::avx2:
      mark_avx2(p, blocks, out);
      return;
#endif
#if defined(VELTRIX_X86) && defined(__SSE2__)
    case MarkPath::sse2:
      mark_sse2(p, blocks, out);
      return;
#endif
    default:
      mark_portable(p, blocks, out);
      return;
  }
}

}  // namespace veltrix
