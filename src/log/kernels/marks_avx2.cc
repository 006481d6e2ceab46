// Marking thirty-two bytes a compare, by look-ups in place of compares: each byte's low
// and high half look up, in tables of 16, the phrases whose first byte has that half, a
// bit for each phrase; a byte agrees with a phrase's first byte when both halves do. The
// byte kPairGap on is looked up by its low half alone, which leaves the bit of the one
// phrase whose first byte stands here and whose second byte may stand there: a few more
// marks than the exact pair gives, most of them in header lines, whose marks the walk
// does not look at. Three look-ups in place of fourteen compares.
//
// On the default board (veltrix-make-board's: 1M sessions, 20k users, 115 MB of log) the
// marking took 8 ms on the build machine (AMD EPYC), against 25 ms with the SSE2
// compares and 195 ms byte by byte (veltrix-bench-kernels, medians of 11 rounds).
#include <immintrin.h>

#include "log/kernels/entries.h"

#define VELTRIX_AVX2 __attribute__((target("avx2")))

namespace veltrix::kernels {
namespace {

using log_phrases::kAll;
constexpr std::size_t kPhrases = kAll.size();
static_assert(kPhrases < 8, "a bit for each phrase in a byte, and one for the LF");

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
constexpr HalfTables kFirstHalves = [] {
  HalfTables tables = half_tables<0>();
  tables.low['\n' & 0x0F] |= kLineFeedBit;
  tables.high['\n' >> 4] |= kLineFeedBit;
  return tables;
}();
constexpr HalfTables kSecondHalves = half_tables<kPairGap>();

VELTRIX_AVX2 inline __m256i table_of(const std::uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// The phrases whose byte agrees with each of the 32 bytes: a bit for each.
VELTRIX_AVX2 inline __m256i agrees(__m256i bytes, __m256i low_table, __m256i high_table, __m256i halves) {
  const __m256i low = _mm256_and_si256(bytes, halves);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halves);
  return _mm256_and_si256(_mm256_shuffle_epi8(low_table, low), _mm256_shuffle_epi8(high_table, high));
}

VELTRIX_AVX2 inline std::uint64_t bits(__m256i v) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
}

// A NUL is rare in a log: the marking only notes whether one stands in the blocks, and
// this second pass finds the NULs' places when one does.
VELTRIX_AVX2 void mark_nuls(const char* p, std::size_t blocks, std::uint64_t* nuls) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    nuls[b] = bits(_mm256_cmpeq_epi8(low, zero)) | bits(_mm256_cmpeq_epi8(high, zero)) << 32;
  }
}

}  // namespace

VELTRIX_AVX2 bool mark_avx2(const char* p, std::size_t blocks, const MarkWords& out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i halves = _mm256_set1_epi8(0x0F);
  // A byte of phrase bits plus this has its top bit set when any phrase agrees.
  const __m256i any_phrase = _mm256_set1_epi8(0x7F);
  const __m256i first_low = table_of(kFirstHalves.low), first_high = table_of(kFirstHalves.high);
  const __m256i second_low = table_of(kSecondHalves.low);
  // The least byte seen: 0 when a NUL stood among them.
  __m256i least = _mm256_set1_epi8(-1);
  const char* const first = p;
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t words[2] = {};
    for (std::size_t half = 0; half < 2; ++half) {
      const char* q = p + 32 * half;
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i there = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + kPairGap));
      const __m256i first_agrees = agrees(here, first_low, first_high, halves);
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
  mark_nuls(first, blocks, out.nuls);
  return true;
}

}  // namespace veltrix::kernels
