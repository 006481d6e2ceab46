#include "tally/tally_index.h"

#include <cstring>

#include "tally/tally_image.h"
#include "tally/user_line.h"
#include "text/number.h"

namespace veltrix {
namespace {

using tally_layout::kNameWidth;
using tally_layout::kReadCapacity;
using tally_layout::kTotalOffset;
using tally_layout::kUserLineText;

// Three words and the last character, each word loaded on its own: through an array
// the compiler kept a loop and a copy on the stack (about 43 instructions a name on the
// default benchmark board, cachegrind; some 20 this way).
std::uint64_t hash_of(const char* name) {
  static_assert(3 * sizeof(std::uint64_t) == kNameWidth - 1, "three words and the last character");
  std::uint64_t h = static_cast<unsigned char>(name[kNameWidth - 1]) * 0x9E3779B97F4A7C15ull;
  const auto mix = [&h](const char* at) {
    std::uint64_t part;
    std::memcpy(&part, at, sizeof part);
    h ^= part;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  mix(name);
  mix(name + 8);
  mix(name + 16);
  return h;
}

static_assert(kNameWidth == 25, "user_name_difference compares four words of a 25-character name");
inline bool same_name(const char* a, const char* b) { return user_name_difference(a, b) == 0; }

using index_slots::position_of;
using index_slots::tag_of;

// The slot that holds `name`, whose hash is `hash`, or the free slot where it belongs.
// Inlined into the map's build, which probes once for every line of the tally: as calls,
// with enter_line's, the build spent some 13 instructions a line on calling alone
// (cachegrind at 200k users). Elsewhere a call: inlined into the look-ups as well, the
// default benchmark board took 2.4M instructions more.
[[gnu::always_inline]] inline std::size_t probe_inline(const TallyImage& image, const TallyIndex& index,
                                                       const char* name, std::uint64_t hash) {
  const std::size_t mask = index.slots.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = index.slots[at];
    if (slot == 0) return at;
    if (slot >> 32 == tag && same_name(image.bytes.data() + position_of(slot), name)) return at;
  }
}
[[gnu::noinline]] std::size_t probe(const TallyImage& image, const TallyIndex& index, const char* name,
                                    std::uint64_t hash) {
  return probe_inline(image, index, name, hash);
}

// A tally of a few users gets a map of a few slots, not a page of zeros.
constexpr std::size_t kFewestSlots = 16;

// Grown when the map would be more than three quarters full: a probe compares tags, not
// names, so a longer run of slots costs little.
void grow(const TallyImage& image, TallyIndex& index) {
  const auto old = std::move(index.slots);
  index.slots.assign(old.empty() ? kFewestSlots : old.size() * 2, 0);
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    const char* name = image.bytes.data() + position_of(slot);
    index.slots[probe(image, index, name, hash_of(name))] = slot;
  }
}

}  // namespace

bool is_regular_user_line(const Line& line) {
  if (line.length != kUserLineText || !line.line_end) return false;
  for (std::size_t i = kTotalOffset; i < kUserLineText; ++i) {
    if (!is_digit(line.text[i])) return false;
  }
  return true;
}

namespace {

// Enters the line at `position`, whose name has `hash`, unless its name is there already.
[[gnu::always_inline]] inline void enter_line(const TallyImage& image, TallyIndex& index, std::size_t position,
                       std::uint64_t hash) {
  const std::size_t at = probe_inline(image, index, image.bytes.data() + position, hash);
  if (index.slots[at] != 0) return;
  index.slots[at] = tag_of(hash) << 32 | (position + 1);
  ++index.count;
}

}  // namespace

std::size_t regular_line_size(const char* p, std::size_t avail) {
  // Its last character a digit, a line whose counts are digits has no CR before its LF.
  if (avail < kUserLineText + 1) return 0;
#if defined(__SSE2__)
  // The test of own_kind_line_size and ten_digits from the same three loads of 16: the
  // last holds the ten digits in its top ten bytes. Each byte raised by 0x50 puts the
  // digits alone at 0x80 to 0x89, the smallest of signed bytes. Against the two tests
  // one after the other, about 20 fewer instructions a line in the map's build
  // (cachegrind, 200k users).
  static_assert(kUserLineText == 35 && kTotalOffset == 25);
  const std::size_t raw = own_kind_line_end(p, avail);
  if (raw == 0) return 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kUserLineText - 16));
  const __m128i breaks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(first, lf), _mm_cmpeq_epi8(first, nul)),
                                      _mm_or_si128(_mm_cmpeq_epi8(middle, lf), _mm_cmpeq_epi8(middle, nul)));
  const __m128i digits = _mm_cmplt_epi8(_mm_add_epi8(last, _mm_set1_epi8(0x50)),
                                        _mm_set1_epi8(static_cast<char>(0x8A)));
  // No LF or NUL in characters 0 to 31; 32 to 34 are digits.
  constexpr int kDigitBytes = 0xFFC0;
  if (_mm_movemask_epi8(breaks) != 0 || (_mm_movemask_epi8(digits) & kDigitBytes) != kDigitBytes) return 0;
  return raw;
#else
  if (!tally_layout::ten_digits(p + kTotalOffset)) return 0;
  return own_kind_line_size(p, avail);
#endif
}

void build_tally_index(const TallyImage& image, TallyIndex& index) {
  index = TallyIndex{};
  if (image.first_mark != std::string::npos || image.bytes.size() >= UINT32_MAX) return;
  Line line;
  if (!read_image_line(image, 0, kReadCapacity, &line)) return;
  std::size_t position = line.raw_size;
  index.first_line = position;
  // Sized once for as many lines as the bytes can hold (a regular line takes at least 36),
  // rather than grown and filled anew as they are counted: at 200k users the map was
  // built five times over. No line entered below makes it grow.
  const std::size_t most_lines = (image.bytes.size() - position) / (kUserLineText + 1);
  std::size_t slots = kFewestSlots;
  while (slots * 3 < (most_lines + 1) * 4) slots *= 2;
  index.slots.assign(slots, 0);
  const std::size_t mask = slots - 1;
  // Each line is read and its slot fetched a few lines before it goes in, as the slots
  // are far apart in memory; the lines wait in a ring with their hashes. A line is told
  // regular at once (regular_line_size), not split as any line and then tested, and its
  // hash is taken once: with the rankings' walk of a regular tally, a run's fixed cost at
  // 200k users went from 71M to 42M instructions (cachegrind).
  constexpr std::size_t kAhead = 8;
  struct Waiting {
    std::size_t position;
    std::uint64_t hash;
  } waiting[kAhead];
  std::size_t read = 0;
  const char* const bytes = image.bytes.data();
  const std::size_t end = image.bytes.size();
  while (position < end) {
    const std::size_t size = regular_line_size(bytes + position, end - position);
    if (size == 0) {
      index = TallyIndex{};
      return;
    }
    const std::uint64_t hash = hash_of(bytes + position);
    __builtin_prefetch(index.slots.data() + (hash & mask));
    Waiting& slot = waiting[read % kAhead];
    if (read >= kAhead) enter_line(image, index, slot.position, slot.hash);
    slot = Waiting{position, hash};
    ++read;
    position += size;
  }
  for (std::size_t i = read > kAhead ? read - kAhead : 0; i < read; ++i) {
    enter_line(image, index, waiting[i % kAhead].position, waiting[i % kAhead].hash);
  }
  index.usable = true;
}

bool index_applies(const TallyIndex& index, std::string_view name) {
  return index.usable && name.size() == kNameWidth && !is_digit(name.back());
}

std::uint64_t hash_user_name(std::string_view name) { return hash_of(name.data()); }

std::size_t find_user_line_further(const TallyImage& image, const TallyIndex& index,
                                   std::string_view name, std::uint64_t hash) {
  const std::uint64_t found = index.slots[probe(image, index, name.data(), hash)];
  return found == 0 ? std::string::npos : position_of(found);
}

void expect_user_line(const TallyIndex& index, std::uint64_t hash) {
  __builtin_prefetch(index.slots.data() + (hash & (index.slots.size() - 1)));
}

void fetch_user_line(const TallyImage& image, const TallyIndex& index, std::uint64_t hash) {
  // Only a hint: a slot further along, or a free one, fetches a line of no use.
  const std::uintptr_t line =
      reinterpret_cast<std::uintptr_t>(image.bytes.data()) + position_of(index_slots::first_two(index, hash));
  __builtin_prefetch(reinterpret_cast<const char*>(line));
  __builtin_prefetch(reinterpret_cast<const char*>(line + kUserLineText - 1));
}

std::size_t find_name_in_regular_tally(const TallyImage& image, const TallyIndex& index,
                                       std::string_view name, std::uint64_t hash) {
  std::size_t digits = 0;
  while (digits < kNameWidth && is_digit(name[kNameWidth - 1 - digits])) ++digits;
  const std::size_t last_column = digits < kUserLineText - kNameWidth ? digits : kUserLineText - kNameWidth;
  // At column 0 the map knows the first line; only the lines before it can hold the
  // name further along.
  const std::size_t at_column_0 = find_user_line(image, index, name, hash);
  const std::size_t end = at_column_0 != std::string::npos ? at_column_0 : image.bytes.size();
  const char* bytes = image.bytes.data();
  for (std::size_t at = index.first_line; at < end;) {
    const char* text = bytes + at;
    for (std::size_t k = 1; k <= last_column; ++k) {
      if (text[k] == name[0] && std::memcmp(text + k, name.data(), kNameWidth) == 0) return at;
    }
    at += kUserLineText + (text[kUserLineText] == '\r' ? 2 : 1);  // CR LF, or a lone LF
  }
  return at_column_0;
}

void add_user_line(const TallyImage& image, TallyIndex& index, std::size_t position) {
  if (position + 1 >= UINT32_MAX) {
    index = TallyIndex{};  // past what a slot can hold: line by line from now on
    return;
  }
  if ((index.count + 1) * 4 > index.slots.size() * 3) grow(image, index);
  enter_line(image, index, position, hash_of(image.bytes.data() + position));
}

}  // namespace veltrix
