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

// Portable: each byte looked up in a table of first bytes, then the phrase's second byte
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

bool mark_portable(const char* p, std::size_t blocks, const MarkWords& out) {
  std::uint64_t any_nul = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t marks = 0, feeds = 0, nuls = 0;
    for (std::size_t i = 0; i < kMarkBlock; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      feeds |= std::uint64_t{c == '\n'} << i;
      nuls |= std::uint64_t{c == 0} << i;
      const int k = kFirstByte.phrase[c];
      if (k >= 0 && p[i + kPairGap] == kAll[static_cast<std::size_t>(k)][kPairGap]) {
        marks |= std::uint64_t{1} << i;
      }
    }
    out.phrases[b] = marks;
    out.line_feeds[b] = feeds;
    out.nuls[b] = nuls;
    any_nul |= nuls;
  }
  return any_nul != 0;
}

#if defined(VELTRIX_X86) && defined(__SSE2__)

// A phrase's mark: its first byte here and its byte kPairGap on there.
template <std::size_t I>
constexpr char kFirst = kAll[I].front();
template <std::size_t I>
constexpr char kSecond = kAll[I][kPairGap];

template <std::size_t... I>
inline __m128i sse2_marks(const char* q, std::index_sequence<I...>) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + kPairGap));
  __m128i marks = _mm_setzero_si128();
  ((marks = _mm_or_si128(marks, _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kFirst<I>)),
                                              _mm_cmpeq_epi8(there, _mm_set1_epi8(kSecond<I>))))),
   ...);
  return marks;
}

std::uint64_t sse2_bits(__m128i v) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v)) & 0xFFFFu;
}

bool mark_sse2(const char* p, std::size_t blocks, const MarkWords& out) {
  std::uint64_t any_nul = 0;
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
    any_nul |= nuls;
  }
  return any_nul != 0;
}

#define VELTRIX_AVX2 1

// With the wider compares, each byte's low and high half look up, in tables of 16, the
// phrases whose first byte has that half: a bit for each phrase. A byte agrees with a
// phrase's first byte when both halves do. The byte kPairGap on is looked up by its low
// half alone, which leaves the bit of the one phrase whose first byte stands here and
// whose second byte may stand there. Three look-ups in place of fourteen compares.
//
// Measured (callgrind, the 250k-session benchmark board): the marking took about 165
// instructions a session with two compares for each phrase (its first and its last
// byte), about 105 with four look-ups (both halves of both bytes); the whole run 4.5%
// fewer. The second byte's high half dropped (cachegrind, the default board): 17.6M
// fewer instructions a run, the few more marks it leaves included; most land in header
// lines, which the walk passes without looking at their marks.
static_assert(kPhrases <= 8, "a bit for each phrase in a byte");

struct HalfTables {
  alignas(16) std::uint8_t low[16];
  alignas(16) std::uint8_t high[16];
};

template <std::size_t At>
constexpr HalfTables half_tables() {
  HalfTables tables{};
  for (std::size_t i = 0; i < kPhrases; ++i) {
    const auto byte = static_cast<unsigned char>(kAll[i][At]);
    tables.low[byte & 0x0F] |= static_cast<std::uint8_t>(1u << i);
    tables.high[byte >> 4] |= static_cast<std::uint8_t>(1u << i);
  }
  return tables;
}
// The first bytes' tables also give the top bit to an LF (its halves 0 and A), which no
// second byte's has: the first look-ups mark the LFs as well, without a compare.
constexpr std::uint8_t kLineFeedBit = 0x80;
static_assert(kPhrases < 8);
constexpr HalfTables kFirstHalves = [] {
  HalfTables tables = half_tables<0>();
  tables.low['\n' & 0x0F] |= kLineFeedBit;
  tables.high['\n' >> 4] |= kLineFeedBit;
  return tables;
}();
constexpr HalfTables kSecondHalves = half_tables<kPairGap>();

__attribute__((target("avx2"))) inline __m256i avx2_table(const std::uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// The phrases whose byte agrees with each of the 32 bytes: a bit for each.
__attribute__((target("avx2"))) inline __m256i avx2_agrees(__m256i bytes, __m256i low_table,
                                                         __m256i high_table, __m256i halves) {
  const __m256i low = _mm256_and_si256(bytes, halves);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halves);
  return _mm256_and_si256(_mm256_shuffle_epi8(low_table, low), _mm256_shuffle_epi8(high_table, high));
}

// A NUL is rare in a log: the pass only notes whether one stands in the blocks, and
// finds the NULs' places in a second pass when one does.
//
// Measured (cachegrind, the default benchmark board): NUL words of every block made
// about 6 instructions a block, and the walk's search of them for the first NUL another
// 16 a session.
__attribute__((target("avx2"))) void mark_nuls_avx2(const char* p, std::size_t blocks,
                                                    std::uint64_t* nuls) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    nuls[b] = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)))} |
              std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)))} << 32;
  }
}

__attribute__((target("avx2"))) bool mark_avx2(const char* p, std::size_t blocks,
                                               const MarkWords& out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i halves = _mm256_set1_epi8(0x0F);
  // A byte of phrase bits plus this has its top bit set when any phrase agrees.
  const __m256i any_phrase = _mm256_set1_epi8(0x7F);
  const __m256i first_low = avx2_table(kFirstHalves.low), first_high = avx2_table(kFirstHalves.high);
  const __m256i second_low = avx2_table(kSecondHalves.low);
  const auto bits = [](__m256i v) __attribute__((target("avx2"))) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
  };
  // The least byte seen: 0 when a NUL stood among them.
  __m256i least = _mm256_set1_epi8(-1);
  const char* const first = p;
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t words[2] = {};
    for (std::size_t half = 0; half < 2; ++half) {
      const char* q = p + 32 * half;
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i there = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + kPairGap));
      const __m256i first_agrees = avx2_agrees(here, first_low, first_high, halves);
      const __m256i agree =
          _mm256_and_si256(first_agrees, _mm256_shuffle_epi8(second_low, _mm256_and_si256(there, halves)));
      words[0] |= bits(_mm256_adds_epu8(agree, any_phrase)) << (32 * half);
      words[1] |= bits(first_agrees) << (32 * half);  // the LF bit is the top one
      least = _mm256_min_epu8(least, here);
    }
    out.phrases[b] = words[0];
    out.line_feeds[b] = words[1];
    out.nuls[b] = 0;
  }
  const __m256i nul_seen = _mm256_cmpeq_epi8(least, zero);
  if (_mm256_testz_si256(nul_seen, nul_seen)) return false;
  mark_nuls_avx2(first, blocks, out.nuls);
  return true;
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

bool mark_phrases(MarkPath path, const char* p, std::size_t blocks, const MarkWords& out) {
  switch (path) {
#if defined(VELTRIX_AVX2)
    case MarkPath::avx2:
      return mark_avx2(p, blocks, out);
#endif
#if defined(VELTRIX_X86) && defined(__SSE2__)
    case MarkPath::sse2:
      return mark_sse2(p, blocks, out);
#endif
    default:
      return mark_portable(p, blocks, out);
  }
}

}  // namespace veltrix
