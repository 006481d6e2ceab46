// A map from user names to their tally lines, so that a counted session finds its line
// without reading the tally from its start.
//
// Why the map gives the same line as reading every line in turn: the look-up takes the
// first line whose text holds the 25 characters of the name anywhere. Call a tally
// regular when every read after the stamp line is a user line of exactly 35 characters
// and a line end, with digits in columns 25 to 34, and no byte 26 ends its input early.
// In a regular tally a name can only stand at a column k from 0 to 10 (it is 25 long,
// the text 35). At any k above 0 the name's last character would lie in one of the
// columns 25 to 34, on a digit. So a name whose last character is not a digit can only
// stand at column 0: the line the look-up finds is the first whose name field equals the
// name, which is what the map holds. A name that ends in d digits can stand at a column
// k from 0 to the smaller of d and 10, so it is looked for at those columns only, line by
// line. Every line the run writes (35 characters, digits, the name field kept) keeps a
// regular tally regular. A tally that is not regular is read line by line, as it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tally/tally_image.h"
#include "text/huge_pages.h"
#include "text/line.h"

namespace veltrix {


struct TallyIndex {
  bool usable = false;                // the tally is regular and the map is complete
  // Open addressing: the line's position + 1 in the low 32 bits, a tag of the name's hash
  // in the high 32; 0 when free. A look-up reads only the line whose tag agrees, and one
  // for a name the tally lacks reads no line at all (against positions alone: 3% less
  // on the default benchmark board, 5% at 200k users, alternating rounds).
  // On big-buffer memory: at 200k users the map's 2 MB are met at random by every session.
  std::vector<std::uint64_t, BigBufferAllocator<std::uint64_t>> slots;
  std::size_t count = 0;              // names in the map
  std::size_t first_line = 0;         // where the first user line begins
};

// A line as the run writes it: 35 characters (a name of 25, then two counts of five
// digits) and a line end.
bool is_regular_user_line(const Line& line);

// The bytes of the read at `p`, with `avail` bytes of input from there and no byte 26
// among them, when it is a line the run writes (is_regular_user_line of that read): 36
// with a lone LF, 37 with CR LF; else 0. Told without the general line split.
std::size_t regular_line_size(const char* p, std::size_t avail);

// Builds the map over a tally whose stamp line has been checked. Leaves `usable` false
// when the tally is not regular.
void build_tally_index(const TallyImage& image, TallyIndex& index);

// True when `name` may be looked up in the map: the tally is regular and the name's last
// character is not a digit.
bool index_applies(const TallyIndex& index, std::string_view name);

// The hash a look-up of `name` (25 characters) starts from: a caller that gives a hint
// before the look-up computes it once for both.
std::uint64_t hash_user_name(std::string_view name);

// Zero when the 25 characters of names at `a` and `b` are the same: four word compares.
inline std::uint64_t user_name_difference(const char* a, const char* b) {
  std::uint64_t diff = 0;
  for (std::size_t at : {0, 8, 16, 17}) {  // 17: the last eight of the 25
    std::uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    diff |= x ^ y;
  }
  return diff;
}

namespace index_slots {

inline std::uint64_t tag_of(std::uint64_t hash) { return hash >> 32; }
inline std::size_t position_of(std::uint64_t slot) { return static_cast<std::size_t>(slot & 0xFFFFFFFFull) - 1; }

// Of the first two slots of the probe for the name of `hash`, the one the probe would stop
// at when it stops at either (free, or its tag agrees), else the second; chosen without
// a branch. Whether the first slot held another name, taken as a branch, was
// mispredicted for about half the sessions on the default benchmark board, in the
// look-up and in its hint (330k times each, cachegrind).
inline std::uint64_t first_two(const TallyIndex& index, std::uint64_t hash) {
  const std::size_t mask = index.slots.size() - 1;
  const std::uint64_t first = index.slots[hash & mask];
  const std::uint64_t second = index.slots[(hash + 1) & mask];
  // In arithmetic: as a condition the choice became a branch again.
  const std::uint64_t take_first = 0 - (std::uint64_t{first == 0} | std::uint64_t{first >> 32 == tag_of(hash)});
  return (first & take_first) | (second & ~take_first);
}

}  // namespace index_slots

// find_user_line past the first two slots of its probe.
std::size_t find_user_line_further(const TallyImage& image, const TallyIndex& index,
                                   std::string_view name, std::uint64_t hash);

// The position of the first user line whose name field is `name`, or npos. `hash` is
// hash_user_name(name). Inline: it runs for every counted session.
inline std::size_t find_user_line(const TallyImage& image, const TallyIndex& index,
                                  std::string_view name, std::uint64_t hash) {
  // A free slot among the two ends the probe: the name is not in the map. Else the slot's
  // tag and its line's name agree, or the probe goes on (a longer run of slots, or a tag
  // that agrees for another name). Two branches, both foreseen.
  const std::uint64_t slot = index_slots::first_two(index, hash);
  if (slot == 0) return std::string::npos;
  const std::size_t position = index_slots::position_of(slot);
  if (((slot >> 32 ^ index_slots::tag_of(hash)) | user_name_difference(image.bytes.data() + position, name.data())) == 0) {
    return position;
  }
  return find_user_line_further(image, index, name, hash);
}

// In a regular tally, the first user line that holds `name` at any column where it can
// stand (see above), or npos. For names that end in a digit; `hash` as above.
std::size_t find_name_in_regular_tally(const TallyImage& image, const TallyIndex& index,
                                       std::string_view name, std::uint64_t hash);

// Starts fetching into the processor's cache the slot a look-up of the name of `hash`
// reads first. Changes nothing; a hint given well before the look-up. Loading the slot
// to fetch its line as well stalls the hint on that load and gained nothing at 200k
// users.
void expect_user_line(const TallyIndex& index, std::uint64_t hash);

// The second hint, given once the slot has had time to arrive: reads the slot and starts
// fetching the line it points to (its name and counts may cross into a second cache
// line). Changes nothing.
void fetch_user_line(const TallyImage& image, const TallyIndex& index, std::uint64_t hash);

// Records the user line just appended at `position`, unless its name is there already.
void add_user_line(const TallyImage& image, TallyIndex& index, std::size_t position);

}  // namespace veltrix
