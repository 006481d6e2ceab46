// A map from user names to their tally lines, so that a counted session finds its line
// without reading the tally from its start.
//
// The look-up the map must answer: the first read of the tally (60 bytes of capacity, so
// at most 59 characters; a longer line is several reads; a read's text ends at its first
// NUL), in file order, whose text holds the 25 characters of the name anywhere. The map
// splits the reads into two kinds and covers each wholly:
//
// - A counted read: 35 characters or more, with digits in columns 25 to 34 (every line
//   the run writes). A name can stand in it at a column k from 0 to 10 with its last k
//   characters on those digits, or at a column from 11 on, in what follows the digits.
//   Column 0, the name field, is in `slots`. Columns 1 to 10 only hold a name that ends
//   in at least k digits; they are looked for through `shifted`, by the fifteen
//   characters 10 to 24 that every such column covers: a filter of those keys, built
//   once look-ups of such names have walked the counted reads once over, and buckets of
//   the reads by them, once those look-ups have walked them a few times over. Reads that
//   share those characters by the dozen (short names, blanks there) leave the buckets
//   for a group of their own, which indexes them by their 25 characters at each column
//   a look-up needs. Read whole at every look-up whose key theirs is, such a bucket cost
//   each look-up its length: 1M sessions on 20k users, short names and names that end
//   in digits after blanks (veltrix-make-board --short-names), took 4.3 s, now 0.2 s.
//   Columns from 11 are windows (below).
// - Any other read (a hand-edited line cut short, with a blank in its counts, a piece of
//   a long line): every column where 25 characters fit is a window.
//
// A window is kept under the hash of its 25 characters, in a chain of every window with
// that hash in file order. An in-place update changes the ten digits of one read only:
// its windows over them move to the chains of their new text. An update of a read
// shorter than 35 characters writes a whole line over it, held apart from the image's
// bytes (RewrittenRead), so that nothing moves: it is a counted read from then on. When
// the bytes are settled, at the end or once no read of another kind is left, every
// position the map keeps moves with its byte. A line that cannot be held apart (one
// that a NUL and a long note after it would cut into two reads, a last line without its
// line end) is written in the bytes, moving
// those after it and perhaps cutting the rest of its line into other reads: the map is
// built anew then, once for each such read. The run's appended lines are counted reads of
// 35 characters.
//
// A tally whose every read is a line as the run writes it, 35 characters and a line end,
// is regular: `regular` lets the rankings walk it without reading it line by line, and
// every look-up of a name that does not end in a digit is one probe of `slots`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/huge_pages.h"
#include "tally/tally_image.h"
#include "text/line.h"

namespace veltrix {

// A chain's head in an open-addressed table: the hash it is kept under (its lowest bit
// set, so that 0 marks a free slot), its first and last node + 1 (0: none).
struct TallyChainHead {
  std::uint64_t hash = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Windows of 25 characters, each under its text's hash, chained in file order.
struct TallyWindows {
  struct Node {
    std::uint32_t window;  // where its 25 characters begin
    std::uint32_t read;    // where its read begins
    std::uint32_t next;    // the next node of its chain + 1; 0 at the chain's end
  };
  // A read whose windows are kept: nodes [first, first + count) are its columns from
  // `from` on, in order.
  struct Read {
    std::uint32_t position;
    std::uint32_t first;
    std::uint32_t from;
    std::uint32_t count;
  };
  std::vector<Node> nodes;
  std::vector<Read> reads;  // in file order
  std::vector<TallyChainHead> heads;
  std::size_t used_heads = 0;
  std::size_t live = 0;  // nodes in a chain
  // A bit for the hash of every window in a chain, and of some that were (window_filter_bit):
  // a name whose bit is clear stands in no window, told without a probe of the heads.
  std::vector<std::uint64_t> filter;
};

inline std::size_t window_filter_bit(const TallyWindows& windows, std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> 40) & (windows.filter.size() * 64 - 1);
}

// False when no window in a chain holds the name of `hash`.
inline bool in_some_window(const TallyWindows& windows, std::uint64_t hash) {
  if (windows.live == 0) return false;
  const std::size_t bit = window_filter_bit(windows, hash);
  return (windows.filter[bit / 64] >> bit % 64 & 1) != 0;
}

// Counted reads that share their characters 10 to 24 (by that key's hash), too many to be
// read one by one at every look-up whose key theirs is: a tally of short names has every
// one of them under the key of fifteen blanks. For each column from 1 to 10 that a
// look-up has needed, the members are indexed by their whole 25 characters there, which
// take in the first of their counts' digits, and each member moves as its counts change:
// into `moved`, merged into the entries once many have (refresh_column). The columns of
// all groups together are held to a bound on their memory (column_fits).
struct ShiftedGroup {
  struct Column {
    bool built = false;
    // The members as at the build, by the tag of the hash of their 25 characters at
    // the column (as name_field_hash takes it), then in file order; of each, the tag in
    // the high half and the place in `members` in the low.
    std::vector<std::uint64_t> entries;
    std::size_t left = 0;    // entries a look-up found moved away and left
    std::uint64_t used = 0;  // group_clock at its last look-up
    std::size_t read = 0;    // members read one by one by look-ups while not built
    // Members whose characters there changed since the build, and members since: the tag
    // in the high half, the position in the low.
    std::set<std::uint64_t> moved;
  };
  std::vector<std::uint32_t> members;  // their positions; in file order once `in_order`
  bool in_order = true;
  Column columns[11];  // by column; 0 unused
};

// Counted reads by their characters 10 to 24, with a filter of three bits a key that a
// look-up tests first. The reads there at the map's build lie in buckets by their key's
// hash, each bucket in file order; lines appended since are chained by it.
struct TallyShifted {
  bool built = false;     // the buckets and the filter
  bool filtered = false;  // the filter, over every counted read
  // Until the buckets are built, a look-up walks the counted reads instead (once the
  // filter is, only for a name it lets through); the reads those walks have passed,
  // which decide when each is built (find_shifted).
  std::size_t walked = 0;
  std::vector<std::uint32_t> sorted;        // the reads, bucket by bucket
  std::vector<std::uint32_t> starts;        // bucket b is sorted[starts[b]] to sorted[starts[b + 1]]
  std::vector<std::uint32_t> added_heads;   // by the key's hash: the first node + 1
  std::vector<std::uint32_t> added_lines;   // each node's line
  std::vector<std::uint32_t> added_next;    // each node's next node + 1
  std::vector<std::uint32_t> added_length;  // by head: nodes chained since its last split
  // Keys whose reads left the buckets and chains for a group of their own.
  std::unordered_map<std::uint64_t, ShiftedGroup> groups;
  // In the columns built, and in the groups, against a bound on their memory.
  std::size_t group_entries = 0, group_members = 0;
  std::uint64_t group_clock = 0;  // look-ups in groups so far
  std::vector<std::uint64_t> filter;
  // Counted reads since the filter's build, not in it yet (nor chained, once the buckets
  // are built): taken in at the next look-up of a name that ends in a digit, all at once.
  // At 200k users a few such names make the run build this, and each line appended after
  // it, chained as it came, missed the caches twice.
  std::vector<std::uint32_t> pending;
};

struct TallyIndex {
  bool usable = false;        // the map answers every look-up
  bool regular = false;       // every read is a line as the run writes it
  bool appends_read = false;  // no byte 26 ends the input: appended lines are read
  // Open addressing: the line's position + 1 in the low 32 bits, a tag of the name's hash
  // in the high 32; 0 when free. A look-up reads only the line whose tag agrees, and one
  // for a name the tally lacks reads no line at all (against positions alone: 3% less
  // on the default benchmark board, 5% at 200k users, alternating rounds).
  // On big-buffer memory: at 200k users the map's 2 MB are met at random by every session.
  // A name's probe starts at the slot its hash's top bits give (index_slots::home_of),
  // which its tag holds as well: the map grows without reading a line or taking a hash
  // again, and its slots go into the new map in nearly the order they stand.
  std::vector<std::uint64_t, BigBufferAllocator<std::uint64_t>> slots;
  unsigned slot_shift = 64;    // 64 - log2 of the slots: a hash shifted by it is its home
  std::size_t count = 0;       // names in the map
  std::size_t first_line = 0;  // where the first user line begins
  // Reads that are not lines as the run writes them: `regular` once there are none.
  std::size_t odd_reads = 0;
  // Counted as the map is built, so that a check of the tally as opened need not walk it
  // again: its reads after the stamp line, and of its lines as the run writes them those
  // whose counts are at or above 65535.
  std::size_t reads = 0;
  std::size_t at_ceiling = 0;
  TallyWindows windows;  // columns where the rest of the reads may hold a name
  TallyShifted shifted;
};

// A line as the run writes it: 35 characters (a name of 25, then two counts of five
// digits) and a line end.
bool is_regular_user_line(const Line& line);

// The bytes of the read at `p`, with `avail` bytes of input from there and no byte 26
// among them, when it is a line the run writes (is_regular_user_line of that read): 36
// with a lone LF, 37 with CR LF; else 0. Told without the general line split.
std::size_t regular_line_size(const char* p, std::size_t avail);

// Whether the counted read at `position` (one the map holds under its name field) keeps
// windows: when it is longer than 35 characters, told by what follows its counts.
inline bool counted_read_keeps_windows(const TallyImage& image, std::size_t position) {
  if (is_rewritten(image, position)) return false;  // its text is 35 characters
  const std::size_t end = input_end(image);
  const std::size_t after = position + tally_layout::kUserLineText;
  if (after >= end) return false;
  const char c = image.bytes[after];
  if (c == '\n' || c == '\0') return false;
  return !(c == '\r' && after + 1 < end && image.bytes[after + 1] == '\n');
}

// Builds the map over a tally whose stamp line has been checked. Leaves `usable` false
// only when the tally is too large for the map's positions.
void build_tally_index(const TallyImage& image, TallyIndex& index);

// True when a look-up of `name`, whose hash is `hash`, is one probe of `slots`: the name's
// last character is not a digit, and the tally is regular or no window holds the name
// (every read that may hold it is then a counted read with the name in its name field).
// Inline, as the next two: they run for every counted session.
inline bool index_applies(const TallyIndex& index, std::string_view name, std::uint64_t hash) {
  return (index.regular || !in_some_window(index.windows, hash)) && name.size() == tally_layout::kNameWidth &&
         !(name.back() >= '0' && name.back() <= '9');
}

// The hash of the 25 characters of a name field at `name`: three words and the last
// character, each word loaded on its own: through an array the compiler kept a loop and
// a copy on the stack, twice the work for every name.
inline std::uint64_t name_field_hash(const char* name) {
  using tally_layout::kNameWidth;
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

// The hash a look-up of `name` (25 characters) starts from: a caller that gives a hint
// before the look-up computes it once for both.
inline std::uint64_t hash_user_name(std::string_view name) { return name_field_hash(name.data()); }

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

// The slot where the probe for the name of `hash` starts.
inline std::size_t home_of(const TallyIndex& index, std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> index.slot_shift);
}

// Of the first two slots of the probe for the name of `hash`, the one the probe would stop
// at when it stops at either (free, or its tag agrees), else the second; chosen without
// a branch. Whether the first slot holds another name cannot be foreseen: on the
// default benchmark board a branch on it went wrong for about a third of the sessions,
// in the look-up and in its hint.
[[gnu::always_inline]] inline std::uint64_t first_two(const TallyIndex& index, std::uint64_t hash) {
  const std::size_t home = home_of(index, hash);
  const std::uint64_t first = index.slots[home];
  const std::uint64_t second = index.slots[(home + 1) & (index.slots.size() - 1)];
  // In arithmetic: as a condition the choice became a branch again.
  const std::uint64_t take_first = 0 - (std::uint64_t{first == 0} | std::uint64_t{first >> 32 == tag_of(hash)});
  return (first & take_first) | (second & ~take_first);
}

}  // namespace index_slots

// find_user_line past the first two slots of its probe.
std::size_t find_user_line_further(const TallyImage& image, const TallyIndex& index, std::string_view name,
                                   std::uint64_t hash);

// The position of the first user line whose name field is `name`, or npos. `hash` is
// hash_user_name(name). Inline: it runs for every counted session.
[[gnu::always_inline]] inline std::size_t find_user_line(const TallyImage& image, const TallyIndex& index,
                                                         std::string_view name, std::uint64_t hash) {
  // A free slot among the two ends the probe: the name is not in the map. Else the slot's
  // tag and its line's name agree, or the probe goes on (a longer run of slots, or a tag
  // that agrees for another name). Two branches, both foreseen.
  const std::uint64_t slot = index_slots::first_two(index, hash);
  if (slot == 0) return std::string::npos;
  const std::size_t position = index_slots::position_of(slot);
  if (((slot >> 32 ^ index_slots::tag_of(hash)) |
       user_name_difference(image.bytes.data() + position, name.data())) == 0) {
    return position;
  }
  return find_user_line_further(image, index, name, hash);
}

// The first read that holds `name` anywhere, or npos, in any tally the map covers;
// `hash` as above. Builds `shifted` when the name ends in a digit and it is not built yet.
std::size_t find_name_anywhere(const TallyImage& image, TallyIndex& index, std::string_view name,
                               std::uint64_t hash);

// Before the in-place update of the counts of the read at `position`: its kept windows
// over the counts are taken out of their chains. Returns where the read's windows are
// (an index into index.windows.reads), or npos when it has none.
std::size_t windows_before_update(const TallyImage& image, TallyIndex& index, std::size_t position);

// After that update: those windows go into the chains of their new text.
void windows_after_update(const TallyImage& image, TallyIndex& index, std::size_t read);

// Starts fetching into the processor's cache the slot a look-up of the name of `hash`
// reads first. Changes nothing; a hint given well before the look-up. Loading the slot
// to fetch its line as well stalls the hint on that load and gained nothing at 200k
// users.
void expect_user_line(const TallyIndex& index, std::uint64_t hash);

// The second hint, given once the slot has had time to arrive: reads the slot and starts
// fetching the line it points to (its name and counts may cross into a second cache
// line). Changes nothing.
void fetch_user_line(const TallyImage& image, const TallyIndex& index, std::uint64_t hash);

// A counted read's group and its ten digits, taken before its counts change in place
// (grouped_before_update).
struct GroupedCounts {
  ShiftedGroup* group = nullptr;  // none: the read is in no group
  char digits[10] = {};
};

// Whether a change of counts must be told to the map: when some counted reads are in
// groups. Inline: asked at every update.
inline bool counts_move_groups(const TallyIndex& index) { return !index.shifted.groups.empty(); }

// Before and after the in-place change of the counts of the counted read at `position`:
// as a member of a group, it moves at each column built to the entry of its new text.
GroupedCounts grouped_before_update(const TallyImage& image, TallyIndex& index, std::size_t position);
void grouped_after_update(const TallyImage& image, TallyIndex& index, std::size_t position,
                          const GroupedCounts& before);

// Records the user line just appended at `position`: under its name, unless the name is
// there already, and among the counted reads.
void add_user_line(const TallyImage& image, TallyIndex& index, std::size_t position);

// After an update that made the read at `position`, a read of another kind, a line as the
// run writes it: the line is taken as any such line (in `slots`, no windows), and the
// tally is regular once no read of another kind is left.
void odd_read_now_regular(const TallyImage& image, TallyIndex& index, std::size_t position);

// The same for a read of another kind that is a counted read now but not such a line (a
// NUL after its counts): taken as any counted read, and still a read of another kind.
void odd_read_now_counted(const TallyImage& image, TallyIndex& index, std::size_t position);

// After the reads held apart were put in their places in the bytes (settle_rewritten,
// whose `shifts` tell how the bytes moved): every position the map keeps moves with its
// byte, and the tally is regular once no read of another kind is left.
void index_after_settle(const TallyImage& image, TallyIndex& index, const std::vector<ImageShift>& shifts);

// Before the whole line of an update is written over the short read at `position`: its
// windows leave their chains. False when it has none.
bool windows_before_rewrite(TallyIndex& index, std::size_t position);

// After that line was written: the read ended at `old_end` in a tally of `old_size` bytes.
// When the line written ends where the read ended, every read after it is the same read
// further on, and the map's positions past it move with it, the new line taken as
// odd_read_now_regular takes it. False when the reads after it may have changed: the map
// must be built anew.
bool rewritten_in_place(const TallyImage& image, TallyIndex& index, std::size_t position, std::size_t old_end,
                        std::size_t old_size);

}  // namespace veltrix
