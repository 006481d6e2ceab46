#include "tally/tally_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tally/line_kernels.h"
#include "tally/tally_image.h"
#include "tally/user_line.h"
#include "text/number.h"

namespace veltrix {
namespace {

using tally_layout::kNameWidth;
using tally_layout::kReadCapacity;
using tally_layout::kTotalOffset;
using tally_layout::kUserLineText;

inline std::uint64_t hash_of(const char* name) { return name_field_hash(name); }

static_assert(kNameWidth == 25, "user_name_difference compares four words of a 25-character name");
inline bool same_name(const char* a, const char* b) { return user_name_difference(a, b) == 0; }

using index_slots::position_of;
using index_slots::tag_of;

// The slot that holds `name`, whose hash is `hash`, or the free slot where it belongs.
// Inlined into the map's build, which probes once for every line of the tally, where a
// call for each line cost more than the probe. Elsewhere a call: inlined into the
// look-ups as well, it made their common path too large to inline in turn.
[[gnu::always_inline]] inline std::size_t probe_inline(const TallyImage& image, const TallyIndex& index,
                                                       const char* name, std::uint64_t hash) {
  const std::size_t mask = index.slots.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t at = index_slots::home_of(index, hash);; at = (at + 1) & mask) {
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

// Gives the map `count` free slots, a power of two from kFewestSlots to 2^32, so that a
// home (home_of) lies in the tag's 32 bits.
void set_slots(TallyIndex& index, std::size_t count) {
  index.slots.assign(count, 0);
  index.slot_shift = 64 - static_cast<unsigned>(std::countr_zero(count));
}

// Grown when the map would be more than three quarters full: a probe compares tags, not
// names, so a longer run of slots costs little.
void grow(TallyIndex& index) {
  const auto old = std::move(index.slots);
  set_slots(index, old.empty() ? kFewestSlots : old.size() * 2);
  // Every name in the map is there once: each goes to the first free slot from its home,
  // which its tag in the slot's high half gives (home_of shifts out the low half), without
  // a compare.
  const std::size_t mask = index.slots.size() - 1;
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = index_slots::home_of(index, slot);
    while (index.slots[at] != 0) at = (at + 1) & mask;
    index.slots[at] = slot;
  }
}

// The fifteen characters 10 to 24 of a name field, which every column from 1 to 10
// where a name may stand in a counted read covers: two overlapping words.
std::uint64_t hash_of_fifteen(const char* p) {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 7, 8);
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull;
  h ^= h >> 32;
  h ^= b;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

// The hash a chain is kept under: never 0, which marks a free head.
inline std::uint64_t chain_key(std::uint64_t hash) { return hash | 1; }

// The head of the chain of `key` in `heads` (a power of two long), or the free head where
// it belongs.
std::size_t find_head(const std::vector<TallyChainHead>& heads, std::uint64_t key) {
  const std::size_t mask = heads.size() - 1;
  for (std::size_t at = (key >> 1) & mask;; at = (at + 1) & mask) {
    if (heads[at].hash == key || heads[at].hash == 0) return at;
  }
}

// A table of heads for about `chains` chains, at most half full.
std::vector<TallyChainHead> heads_for(std::size_t chains) {
  std::size_t size = kFewestSlots;
  while (size < 2 * chains) size *= 2;
  return std::vector<TallyChainHead>(size);
}

// The head of the chain of `key`, made when there is none; the table grows past three
// quarters full.
TallyChainHead& head_for(std::vector<TallyChainHead>& heads, std::size_t& used, std::uint64_t key) {
  if ((used + 1) * 4 > heads.size() * 3) {
    std::vector<TallyChainHead> old = std::move(heads);
    heads = heads_for(old.size());
    for (const TallyChainHead& head : old) {
      if (head.hash != 0) heads[find_head(heads, head.hash)] = head;
    }
  }
  TallyChainHead& head = heads[find_head(heads, key)];
  if (head.hash == 0) {
    head.hash = key;
    ++used;
  }
  return head;
}

// The first column past the counts where a name fits in a counted read.
constexpr std::size_t kPastCounts = kUserLineText - kNameWidth + 1;
static_assert(kPastCounts == 11);

// A read as counted: a name field and two counts of digits.
bool is_counted_read(const Line& line) {
  return line.length >= kUserLineText && tally_layout::ten_digits(line.text + kTotalOffset);
}

// Keeps the windows of the read at `position` from column `from` on.
void keep_windows(TallyWindows& windows, std::size_t position, const Line& line, std::size_t from) {
  if (line.length < from + kNameWidth) return;
  const std::size_t count = line.length - kNameWidth + 1 - from;
  windows.reads.push_back(TallyWindows::Read{static_cast<std::uint32_t>(position),
                                             static_cast<std::uint32_t>(windows.nodes.size()),
                                             static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(count)});
  windows.live += count;
  for (std::size_t c = from; c < from + count; ++c) {
    windows.nodes.push_back(
        TallyWindows::Node{static_cast<std::uint32_t>(position + c), static_cast<std::uint32_t>(position), 0});
  }
}

// The window of a node whose read is now a line as the run writes it: in no chain.
constexpr std::uint32_t kDropped = UINT32_MAX;

inline void mark_window(TallyWindows& windows, std::uint64_t hash) {
  const std::size_t bit = window_filter_bit(windows, hash);
  windows.filter[bit / 64] |= std::uint64_t{1} << bit % 64;
}

// Takes the dropped nodes (kDropped) that `*link` leads to out of the chain of `head`;
// `before` is the node + 1 whose `next` is `link`, 0 for the head's. A read's windows are
// dropped without a walk of their chains, and leave them as a walk passes them: dropping
// the windows of 40k lines cut short, each rewritten once, walked chains of thousands.
inline void pass_dropped(TallyWindows& windows, TallyChainHead& head, std::uint32_t* link, std::uint32_t before) {
  while (*link != 0 && windows.nodes[*link - 1].window == kDropped) {
    const std::uint32_t gone = *link;
    *link = windows.nodes[gone - 1].next;
    if (head.last == gone) head.last = before;
  }
}

// Puts node `n` into the chain of its window's text, in file order.
void link_window(const TallyImage& image, TallyWindows& windows, std::uint32_t n) {
  TallyWindows::Node& node = windows.nodes[n];
  const std::uint64_t hash = hash_of(image.bytes.data() + node.window);
  mark_window(windows, hash);
  TallyChainHead& head = head_for(windows.heads, windows.used_heads, chain_key(hash));
  // Past the chain's last read, as when the first of many reads alike is updated at
  // each session in turn, the node goes at the end without a walk: walked, 50k lines
  // with a note after their counts and 50k sessions of the name over them took 6.4 s.
  if (head.last != 0 && windows.nodes[head.last - 1].read < node.read) {
    windows.nodes[head.last - 1].next = n + 1;
    node.next = 0;
    head.last = n + 1;
    return;
  }
  std::uint32_t* link = &head.first;
  std::uint32_t before = 0;
  for (pass_dropped(windows, head, link, before); *link != 0 && windows.nodes[*link - 1].read < node.read;
       pass_dropped(windows, head, link, before)) {
    before = *link;
    link = &windows.nodes[*link - 1].next;
  }
  node.next = *link;
  *link = n + 1;
  if (node.next == 0) head.last = n + 1;
}

// Takes node `n` out of the chain of its window's text.
void unlink_window(const TallyImage& image, TallyWindows& windows, std::uint32_t n) {
  const std::uint64_t key = chain_key(hash_of(image.bytes.data() + windows.nodes[n].window));
  TallyChainHead& head = windows.heads[find_head(windows.heads, key)];
  std::uint32_t before = 0;  // the node before it + 1
  for (std::uint32_t* link = &head.first; pass_dropped(windows, head, link, before), *link != 0;
       link = &windows.nodes[*link - 1].next) {
    if (*link == n + 1) {
      *link = windows.nodes[n].next;
      if (head.last == n + 1) head.last = before;
      return;
    }
    before = *link;
  }
}

// The chains, from the nodes in file order: each node put in front of its chain, from the
// last node to the first.
void chain_windows(const TallyImage& image, TallyWindows& windows) {
  windows.heads = heads_for(windows.nodes.size());
  windows.used_heads = 0;
  // Sixteen bits a window, at least 512.
  std::size_t words = 8;
  while (words * 4 < windows.nodes.size()) words *= 2;
  windows.filter.assign(words, 0);
  for (std::size_t n = windows.nodes.size(); n-- > 0;) {
    TallyWindows::Node& node = windows.nodes[n];
    if (node.window == kDropped) continue;
    const std::uint64_t hash = hash_of(image.bytes.data() + node.window);
    mark_window(windows, hash);
    TallyChainHead& head = head_for(windows.heads, windows.used_heads, chain_key(hash));
    node.next = head.first;
    head.first = static_cast<std::uint32_t>(n + 1);
    if (head.last == 0) head.last = head.first;
  }
}

// The first read before `best` whose kept window holds `name`, else `best`.
std::size_t find_in_windows(const TallyImage& image, TallyWindows& windows, std::string_view name,
                            std::uint64_t hash, std::size_t best) {
  TallyChainHead& head = windows.heads[find_head(windows.heads, chain_key(hash))];
  std::uint32_t before = 0;
  for (std::uint32_t* link = &head.first; pass_dropped(windows, head, link, before), *link != 0;) {
    const TallyWindows::Node& node = windows.nodes[*link - 1];
    if (node.read >= best) break;
    if (same_name(image.bytes.data() + node.window, name.data())) return node.read;
    before = *link;
    link = &windows.nodes[*link - 1].next;
  }
  return best;
}

// The filter's word and its two bits for `hash`.
inline std::size_t filter_word(const TallyShifted& shifted, std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> 20) & (shifted.filter.size() - 1);
}
inline std::uint64_t filter_bits(std::uint64_t hash) {
  return std::uint64_t{1} << (hash >> 46 & 63) | std::uint64_t{1} << (hash >> 52 & 63) |
         std::uint64_t{1} << (hash >> 58);
}

// The key of a counted read at `position`: the hash of its characters 10 to 24.
inline std::uint64_t shifted_key(const char* bytes, std::size_t position) {
  return hash_of_fifteen(bytes + position + 10);
}

inline void mark_filter(TallyShifted& shifted, std::uint64_t hash) {
  shifted.filter[filter_word(shifted, hash)] |= filter_bits(hash);
}

// False when no counted read has the key of `hash` (mark_filter).
inline bool in_filter(const TallyShifted& shifted, std::uint64_t hash) {
  const std::uint64_t bits = filter_bits(hash);
  return (shifted.filter[filter_word(shifted, hash)] & bits) == bits;
}

// Where a read left a bucket or a chain for a group: a bucket's tail, a chain's node.
constexpr std::uint32_t kGone = UINT32_MAX;

// A bucket or a chain longer than this is split: a key with kGroupLeast reads or more
// in it becomes a group. Among random keys, four reads a bucket, such a bucket is rare.
constexpr std::size_t kLongRun = 32;
constexpr std::size_t kGroupLeast = 16;

// The tag under which a column's entries keep the counted read at `position`: of the
// hash of its 25 characters from column `column`, as a look-up of them takes it.
inline std::uint32_t window_tag(const TallyImage& image, std::size_t position, std::size_t column) {
  return static_cast<std::uint32_t>(tag_of(name_field_hash(counted_text(image, position) + column)));
}
// An entry of a column or of its `moved`: the tag in the high half; in the low, the
// member's place in `members` (a column's entry) or its position (one of `moved`). A
// column's entry left (kLeft set) holds instead the index of the entry where a look-up
// goes on, so that one that meets many steps over each once.
constexpr std::uint32_t kLeft = 0x80000000u;
inline std::uint64_t entry_of(std::uint32_t tag, std::size_t low) {
  return std::uint64_t{tag} << 32 | static_cast<std::uint32_t>(low);
}
inline std::uint32_t entry_low(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }
inline std::uint64_t with_low(std::uint64_t entry, std::uint32_t low) { return (entry >> 32) << 32 | low; }

// What the groups may take of memory, an entry at 8 bytes and a member at 4: 0.7 of the
// tally's bytes and 8 MB. Without groups a run on a tally of 1M lines peaks at 2.3 to 2.7
// times the tally (the tally, its map, the bytes the commit keeps), and must stay within
// three times and 16 MB. A tally of 1M lines, two thirds of them short names, and
// look-ups at five columns of them fit.
inline bool column_fits(const TallyImage& image, const TallyShifted& shifted, std::size_t entries) {
  return (shifted.group_entries + entries) * 8 + shifted.group_members * 4 <=
         image.bytes.size() / 10 * 7 + (std::size_t{8} << 20);
}

void drop_column(TallyShifted& shifted, ShiftedGroup::Column& column) {
  shifted.group_entries -= column.entries.size();
  const std::uint64_t used = column.used;
  const std::size_t read = column.read;
  column = ShiftedGroup::Column{};
  column.used = used;
  column.read = read;
}

// The members in file order, each once. Their columns index them by their places in
// `members`: put in order, the columns are built again at their next look-up.
void order_members(TallyShifted& shifted, ShiftedGroup& group) {
  if (group.in_order) return;
  shifted.group_members -= group.members.size();
  std::sort(group.members.begin(), group.members.end());
  group.members.erase(std::unique(group.members.begin(), group.members.end()), group.members.end());
  shifted.group_members += group.members.size();
  group.in_order = true;
  for (ShiftedGroup::Column& column : group.columns) drop_column(shifted, column);
}

// Puts entries in order, in place: by the tag's top eleven bits, each entry swapped to
// its part, and then each part by a sort of its own. On the board of 150k users with
// short names (10k sessions, 66k members, five columns) the run took 67 ms with a sort
// of the whole, 43 ms with passes over the tag's bits into a second buffer, which cost
// as much memory again as the column.
void sort_entries(std::vector<std::uint64_t>& entries) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kParts = std::size_t{1} << kBits;
  if (entries.size() < 4 * kParts) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  const auto part = [](std::uint64_t entry) { return static_cast<std::size_t>(entry >> (64 - kBits)); };
  std::vector<std::size_t> next(kParts + 1, 0), end(kParts);
  for (std::uint64_t entry : entries) ++next[part(entry) + 1];
  for (std::size_t d = 0; d < kParts; ++d) {
    next[d + 1] += next[d];
    end[d] = next[d + 1];
  }
  for (std::size_t d = 0; d < kParts; ++d) {
    while (next[d] < end[d]) {
      std::uint64_t entry = entries[next[d]];
      for (std::size_t to = part(entry); to != d; to = part(entry)) std::swap(entry, entries[next[to]++]);
      entries[next[d]++] = entry;
    }
  }
  for (std::size_t d = 0, from = 0; d < kParts; from = end[d], ++d) {
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(from),
              entries.begin() + static_cast<std::ptrdiff_t>(end[d]));
  }
}

// Indexes the members by their characters at `k`, as they stand.
void build_column(const TallyImage& image, TallyShifted& shifted, ShiftedGroup& group, std::size_t k) {
  order_members(shifted, group);
  ShiftedGroup::Column& column = group.columns[k];
  shifted.group_entries -= column.entries.size();
  column.entries.clear();
  column.moved.clear();
  column.left = 0;
  column.entries.reserve(group.members.size());
  for (std::size_t m = 0; m < group.members.size(); ++m) {
    column.entries.push_back(entry_of(window_tag(image, group.members[m], k), m));
  }
  sort_entries(column.entries);
  column.built = true;
  shifted.group_entries += column.entries.size();
}

// The members that moved, and those added since the build, merged into the entries, and
// the entries they and others left taken out: without a hash or a sort of every member.
// On a log of 1M sessions on an empty tally, 200k of its new users short names, the
// builds again of their group's columns took a third of the run.
void refresh_column(const TallyImage& image, TallyShifted& shifted, ShiftedGroup& group, std::size_t k) {
  if (!group.in_order) {
    build_column(image, shifted, group, k);
    return;
  }
  ShiftedGroup::Column& column = group.columns[k];
  const std::vector<std::uint32_t>& members = group.members;
  std::vector<bool> moved(members.size());
  std::vector<std::uint64_t> fresh;  // in order of tag and position, so of place
  fresh.reserve(column.moved.size());
  for (std::uint64_t entry : column.moved) {
    const std::uint32_t position = entry_low(entry);
    const auto at = std::lower_bound(members.begin(), members.end(), position);
    // Not a member: a read of the key still noted, or in a bucket, found there.
    if (at == members.end() || *at != position) continue;
    const std::size_t member = static_cast<std::size_t>(at - members.begin());
    moved[member] = true;
    fresh.push_back(entry_of(static_cast<std::uint32_t>(entry >> 32), member));
  }
  std::vector<std::uint64_t>& entries = column.entries;
  shifted.group_entries -= entries.size();
  std::size_t kept = 0;
  for (std::uint64_t entry : entries) {
    const std::uint32_t low = entry_low(entry);
    if ((low & kLeft) == 0 && !moved[low]) entries[kept++] = entry;
  }
  entries.resize(kept + fresh.size());
  for (std::size_t a = kept, b = fresh.size(), out = entries.size(); b > 0;) {
    entries[--out] = a > 0 && entries[a - 1] > fresh[b - 1] ? entries[--a] : fresh[--b];
  }
  shifted.group_entries += entries.size();
  column.moved.clear();
  column.left = 0;
}

// Refreshed once the members that moved, or the entries they left, are many: `moved`
// costs about 48 bytes a member. (Waiting for 4096 at least made the short-name board
// of 1M sessions slower, 490 against 436 ms: a larger `moved` costs each change more.)
void maybe_refresh_column(const TallyImage& image, TallyShifted& shifted, ShiftedGroup& group, std::size_t k) {
  const ShiftedGroup::Column& column = group.columns[k];
  if (column.moved.size() * 16 > column.entries.size() + 16 * kGroupLeast ||
      column.left * 2 > column.entries.size()) {
    refresh_column(image, shifted, group, k);
  }
}

// The entry where a look-up that meets the left entry `i` goes on; the steps it takes
// are halved for the next.
std::size_t past_left(std::vector<std::uint64_t>& entries, std::size_t i) {
  std::size_t next = entry_low(entries[i]) & ~kLeft;
  while (next < entries.size() && (entry_low(entries[next]) & kLeft) != 0) {
    const std::size_t after = entry_low(entries[next]) & ~kLeft;
    entries[i] = with_low(entries[i], kLeft | static_cast<std::uint32_t>(after));
    i = next;
    next = after;
  }
  return next;
}

// Takes the read appended or noted at `position` into `group`.
void group_add(const TallyImage& image, TallyShifted& shifted, ShiftedGroup& group, std::size_t position) {
  if (!group.members.empty() && position <= group.members.back()) group.in_order = false;
  group.members.push_back(static_cast<std::uint32_t>(position));
  ++shifted.group_members;
  for (std::size_t k = 1; k < kPastCounts; ++k) {
    ShiftedGroup::Column& column = group.columns[k];
    if (!column.built) continue;
    column.moved.insert(entry_of(window_tag(image, position, k), position));
    maybe_refresh_column(image, shifted, group, k);
  }
}

// The first member of `group` before `best` that holds `name`, whose hash is `hash`, at
// column `k`, else `best`. Builds the column's index at its first look-up.
std::size_t find_in_group(const TallyImage& image, TallyShifted& shifted, ShiftedGroup& group,
                          std::string_view name, std::uint64_t hash, std::size_t k, std::size_t best) {
  ShiftedGroup::Column& column = group.columns[k];
  column.used = ++shifted.group_clock;
  // The members read one by one, in file order, from the name's first place on: what a
  // look-up costs until the column is built.
  const auto read_members = [&] {
    order_members(shifted, group);
    for (std::uint32_t member : group.members) {
      ++column.read;
      if (member >= best) break;
      if (std::memcmp(counted_text(image, member) + k, name.data(), kNameWidth) == 0) return std::size_t{member};
    }
    return best;
  };
  if (!column.built) {
    // Built once look-ups have read the members twice over: a column that few look-ups
    // need costs no more than they did. On the board of 150k users with short names (10k
    // sessions) 124 columns are built rather than 295, some of those for one look-up; on
    // a tally of 1M lines, two thirds of them short names, at 10k sessions, the run went
    // from 370 to 342 ms (medians, 7 alternating rounds).
    if (column.read < 2 * group.members.size()) return read_members();
    // Past the bound a column of the group that no look-up has needed for as many look-ups
    // as a sixteenth of its members gives way, so that its build again would cost each
    // look-up since at most sixteen entries. Else this look-up reads the members one by
    // one, a tenth of what a build costs.
    while (!column_fits(image, shifted, group.members.size())) {
      ShiftedGroup::Column* oldest = nullptr;
      for (ShiftedGroup::Column& other : group.columns) {
        if (other.built && (oldest == nullptr || other.used < oldest->used)) oldest = &other;
      }
      if (oldest == nullptr || oldest->used + oldest->entries.size() / 16 >= shifted.group_clock) break;
      drop_column(shifted, *oldest);
    }
    if (!column_fits(image, shifted, group.members.size())) return read_members();
    build_column(image, shifted, group, k);
  }
  const std::uint32_t tag = static_cast<std::uint32_t>(tag_of(hash));
  const std::uint64_t from = entry_of(tag, 0);
  std::vector<std::uint64_t>& entries = column.entries;
  // The members under the tag, in file order. One whose counts changed since the build
  // stands in `moved` now; its entry is left here once a look-up meets it.
  for (std::size_t i =
           static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), from) - entries.begin());
       i < entries.size() && entries[i] >> 32 == tag;) {
    const std::uint32_t low = entry_low(entries[i]);
    if ((low & kLeft) != 0) {
      i = past_left(entries, i);
      continue;
    }
    const std::size_t position = group.members[low];
    if (position >= best) break;
    if (std::memcmp(counted_text(image, position) + k, name.data(), kNameWidth) == 0) {
      best = position;
      break;
    }
    if (window_tag(image, position, k) != tag) {
      entries[i] = with_low(entries[i], kLeft | static_cast<std::uint32_t>(i + 1));
      ++column.left;
    }
    ++i;
  }
  for (auto at = column.moved.lower_bound(from); at != column.moved.end() && *at >> 32 == tag; ++at) {
    const std::size_t position = entry_low(*at);
    if (position >= best) break;
    if (std::memcmp(counted_text(image, position) + k, name.data(), kNameWidth) == 0) return position;
  }
  return best;
}

// The group of the key `hash`, or null.
ShiftedGroup* group_of(TallyShifted& shifted, std::uint64_t hash) {
  if (shifted.groups.empty()) return nullptr;
  const auto found = shifted.groups.find(hash);
  return found == shifted.groups.end() ? nullptr : &found->second;
}

// The chain at `head` grew past kLongRun: the reads of each key with kGroupLeast or more
// of them in it leave it for their key's group.
void split_chain(const TallyImage& image, TallyShifted& shifted, std::size_t head) {
  const char* const bytes = image.bytes.data();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> nodes;  // key, node; file order
  for (std::uint32_t n = shifted.added_heads[head]; n != 0; n = shifted.added_next[n - 1]) {
    nodes.emplace_back(shifted_key(bytes, shifted.added_lines[n - 1]), n - 1);
  }
  std::reverse(nodes.begin(), nodes.end());  // chained newest first
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_key = nodes;
  std::stable_sort(by_key.begin(), by_key.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t from = 0, to; from < by_key.size(); from = to) {
    for (to = from + 1; to < by_key.size() && by_key[to].first == by_key[from].first;) ++to;
    if (to - from < kGroupLeast) continue;
    ShiftedGroup& group = shifted.groups[by_key[from].first];
    for (std::size_t i = from; i < to; ++i) {
      std::uint32_t& line = shifted.added_lines[by_key[i].second];
      group_add(image, shifted, group, line);
      line = kGone;
    }
  }
  // The rest stay chained, newest first.
  std::uint32_t first = 0, length = 0;
  for (const auto& [key, n] : nodes) {
    if (shifted.added_lines[n] == kGone) continue;
    shifted.added_next[n] = first;
    first = n + 1;
    ++length;
  }
  shifted.added_heads[head] = first;
  // When none left (keys that only collide), the next split waits for kLongRun more.
  shifted.added_length[head] = length < kLongRun ? length : 0;
}

// Chains the line appended at `position`, or takes it into its key's group; the chains'
// heads double past one line a head.
void add_shifted(const TallyImage& image, TallyShifted& shifted, std::size_t position) {
  const char* const bytes = image.bytes.data();
  const std::uint64_t hash = shifted_key(bytes, position);
  mark_filter(shifted, hash);
  if (ShiftedGroup* group = group_of(shifted, hash)) {
    group_add(image, shifted, *group, position);
    return;
  }
  if (shifted.added_lines.size() + 1 > shifted.added_heads.size()) {
    shifted.added_heads.assign(shifted.added_heads.empty() ? kFewestSlots : 2 * shifted.added_heads.size(), 0);
    shifted.added_length.assign(shifted.added_heads.size(), 0);
    const std::size_t mask = shifted.added_heads.size() - 1;
    for (std::uint32_t n = 0; n < shifted.added_lines.size(); ++n) {
      if (shifted.added_lines[n] == kGone) continue;
      const std::size_t at = shifted_key(bytes, shifted.added_lines[n]) & mask;
      shifted.added_next[n] = shifted.added_heads[at];
      shifted.added_heads[at] = n + 1;
      ++shifted.added_length[at];
    }
  }
  const std::size_t at = hash & (shifted.added_heads.size() - 1);
  shifted.added_lines.push_back(static_cast<std::uint32_t>(position));
  shifted.added_next.push_back(shifted.added_heads[at]);
  shifted.added_heads[at] = static_cast<std::uint32_t>(shifted.added_lines.size());
  if (++shifted.added_length[at] > kLongRun) split_chain(image, shifted, at);
}

// The buckets longer than kLongRun: the reads of each key with kGroupLeast or more of
// them there leave for a group of their key, in file order; the rest move up, and the
// bucket's tail is kGone.
void split_long_buckets(const TallyImage& image, TallyShifted& shifted) {
  const char* const bytes = image.bytes.data();
  std::vector<std::uint64_t> keys, grouped;
  for (std::size_t b = 0; b + 1 < shifted.starts.size(); ++b) {
    const std::size_t from = shifted.starts[b], to = shifted.starts[b + 1];
    if (to - from <= kLongRun) continue;
    keys.clear();
    for (std::size_t i = from; i < to; ++i) keys.push_back(shifted_key(bytes, shifted.sorted[i]));
    std::vector<std::uint64_t> sorted_keys = keys;
    std::sort(sorted_keys.begin(), sorted_keys.end());
    grouped.clear();
    for (std::size_t i = 0, j; i < sorted_keys.size(); i = j) {
      for (j = i + 1; j < sorted_keys.size() && sorted_keys[j] == sorted_keys[i];) ++j;
      if (j - i >= kGroupLeast) grouped.push_back(sorted_keys[i]);
    }
    if (grouped.empty()) continue;
    std::size_t out = from;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t key = keys[i - from];
      if (std::binary_search(grouped.begin(), grouped.end(), key)) {
        shifted.groups[key].members.push_back(shifted.sorted[i]);
        ++shifted.group_members;
      } else {
        shifted.sorted[out++] = shifted.sorted[i];
      }
    }
    std::fill(shifted.sorted.begin() + static_cast<std::ptrdiff_t>(out),
              shifted.sorted.begin() + static_cast<std::ptrdiff_t>(to), kGone);
  }
}

// Marks keys in the shifted filter, each word fetched a few keys before it is marked:
// marked as they came, the filter's build on the board of 1.5M users (4 MB of filter)
// waited on nearly every word.
class FilterMarks {
 public:
  explicit FilterMarks(TallyShifted& shifted) : shifted_(shifted) {}
  ~FilterMarks() {
    for (std::size_t i = count_ > kAhead ? count_ - kAhead : 0; i < count_; ++i)
      mark_filter(shifted_, waiting_[i % kAhead]);
  }
  FilterMarks(const FilterMarks&) = delete;
  FilterMarks& operator=(const FilterMarks&) = delete;

  void mark(std::uint64_t hash) {
    __builtin_prefetch(shifted_.filter.data() + filter_word(shifted_, hash));
    std::uint64_t& slot = waiting_[count_ % kAhead];
    if (count_ >= kAhead) mark_filter(shifted_, slot);
    slot = hash;
    ++count_;
  }

 private:
  static constexpr std::size_t kAhead = 16;
  TallyShifted& shifted_;
  std::uint64_t waiting_[kAhead];
  std::size_t count_ = 0;
};

// A counted read that was not one when the shifted filter was built: taken in at the
// next look-up that needs the filter, with those before it (take_pending). One at a time
// as they came, each of the 500k lines appended on the board of 1.5M users missed the
// caches at its filter word: 25 ms.
void note_counted_read(TallyShifted& shifted, std::size_t position) {
  if (shifted.filtered) shifted.pending.push_back(static_cast<std::uint32_t>(position));
}

// The counted reads noted since the last look-up that needed the filter: into the
// filter, and into the buckets' chains once those are built.
void take_pending(const TallyImage& image, TallyShifted& shifted) {
  if (shifted.built) {
    for (std::uint32_t position : shifted.pending) add_shifted(image, shifted, position);
  } else {
    FilterMarks marks(shifted);
    for (std::uint32_t position : shifted.pending) marks.mark(shifted_key(image.bytes.data(), position));
  }
  shifted.pending.clear();
}

// Calls `visit(position)` for every counted read that begins before `before`, in file
// order, until it returns false. In a regular tally every read is a line of the run's
// kind: each line's end tells where the next begins, without the test of the line, which
// was nearly half of the shifted map's build.
template <typename Visit>
void for_each_counted_read(const TallyImage& image, const TallyIndex& index, std::size_t before, Visit visit) {
  const char* const bytes = image.bytes.data();
  const std::size_t end = std::min(input_end(image), before);
  if (index.regular) {
    for (std::size_t at = index.first_line; at < end; at += tally_layout::regular_line_step(bytes + at)) {
      if (!visit(at)) return;
    }
    return;
  }
  Line line;
  for (std::size_t at = index.first_line; at < end;) {
    const std::size_t size = regular_line_size(bytes + at, input_end(image) - at);
    if (size != 0) {
      if (!visit(at)) return;
      at += size;
      continue;
    }
    read_image_line(image, at, kReadCapacity, &line);
    if (is_counted_read(line) && !visit(at)) return;
    at += line.raw_size;
  }
}

// The last column from 1 to 10 where `name` may stand in a counted read: as many as the
// digits it ends in.
std::size_t last_shifted_column(std::string_view name) {
  std::size_t digits = 0;
  while (digits < kNameWidth && is_digit(name[kNameWidth - 1 - digits])) ++digits;
  return digits < kPastCounts - 1 ? digits : kPastCounts - 1;
}

// The filter's words for `count` keys: 32 bits a key, three of them set. Before the
// buckets are built a name the filter lets through is a walk of the tally, so it must
// let few through: about one in 1400 for a name no counted read holds at a shifted
// column.
std::size_t filter_words(std::size_t count) {
  std::size_t words = 1;
  while (words * 2 < count) words *= 2;
  return words;
}

// The filter alone, over every counted read: one walk, no buckets.
void build_shifted_filter(const TallyImage& image, TallyIndex& index) {
  TallyShifted& shifted = index.shifted;
  const char* const bytes = image.bytes.data();
  shifted.filter.assign(filter_words((input_end(image) - index.first_line) / kUserLineText + 1), 0);
  {
    FilterMarks marks(shifted);
    for_each_counted_read(image, index, input_end(image), [&](std::size_t at) {
      marks.mark(shifted_key(bytes, at));
      return true;
    });
  }
  shifted.filtered = true;
}

// Every counted read in its key's bucket, in file order: one walk of the tally takes
// each read's position and bucket, and they are then put in place, 4 bytes a read with
// the buckets' starts (about 5 MB at 1M lines, where chains with heads in a hash table
// took 26 MB). One walk, not three: each walk of a tally of 200k users reads its 7 MB
// again. Built after the filter (build_shifted_filter), which holds every read already.
void build_shifted(const TallyImage& image, TallyIndex& index) {
  TallyShifted& shifted = index.shifted;
  const char* const bytes = image.bytes.data();
  // On big-buffer memory: on a tally of 670k lines these 8 MB, faulted in on 4 KiB pages,
  // took about a fifth of the build.
  std::vector<std::uint32_t, BigBufferAllocator<std::uint32_t>> positions;
  std::vector<std::uint64_t, BigBufferAllocator<std::uint64_t>> hashes;
  const std::size_t end = input_end(image);
  const std::size_t most = (end - index.first_line) / kUserLineText + 1;
  positions.reserve(most);
  hashes.reserve(most);
  for_each_counted_read(image, index, end, [&](std::size_t at) {
    positions.push_back(static_cast<std::uint32_t>(at));
    hashes.push_back(shifted_key(bytes, at));
    return true;
  });
  const std::size_t count = positions.size();
  // Four reads a bucket.
  std::size_t buckets = 1;
  while (buckets * 4 < count) buckets *= 2;
  shifted.starts.assign(buckets + 1, 0);
  for (std::size_t i = 0; i < count; ++i) ++shifted.starts[(hashes[i] & (buckets - 1)) + 1];
  for (std::size_t b = 0; b < buckets; ++b) shifted.starts[b + 1] += shifted.starts[b];
  shifted.sorted.resize(count);
  std::vector<std::uint32_t> fill(shifted.starts.begin(), shifted.starts.end() - 1);
  for (std::size_t i = 0; i < count; ++i) shifted.sorted[fill[hashes[i] & (buckets - 1)]++] = positions[i];
  split_long_buckets(image, shifted);
  shifted.built = true;
}

// find_shifted without the map: the counted reads before `best` walked in file order,
// each tested by its characters 10 to 17 against those of the name at each column first.
// Adds the reads walked to `shifted.walked`.
std::size_t walk_shifted(const TallyImage& image, TallyIndex& index, std::string_view name, std::size_t best) {
  const std::size_t last_column = last_shifted_column(name);
  std::uint64_t words[kPastCounts];  // by column: the name's characters there on 10 to 17
  for (std::size_t k = 1; k <= last_column; ++k) std::memcpy(&words[k], name.data() + 10 - k, 8);
  const char* const bytes = image.bytes.data();
  const auto holds = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at + 10, 8);
    for (std::size_t k = 1; k <= last_column; ++k) {
      if (word == words[k] && std::memcmp(counted_text(image, at) + k, name.data(), kNameWidth) == 0) return true;
    }
    return false;
  };
  std::size_t found = best;
  for_each_counted_read(image, index, best, [&](std::size_t at) {
    ++index.shifted.walked;
    if (!holds(at)) return true;
    found = at;
    return false;
  });
  return found;
}

// Look-ups of names that end in a digit walk the counted reads (walk_shifted) until their
// walks together have passed the tally's reads kWalksBeforeFilter times; the next builds
// the filter alone, and from then on only a name the filter lets through walks. Once all
// walks have passed the reads kWalksBeforeShifted times, the next builds the buckets.
// On the benchmark's board of 1.5M users (a tally of 1M lines, 119 such sessions) a walk
// took about 3 ms, the filter's build about 7 ms and the buckets' about 18: a run with
// one or two such names builds neither, and that board only the filter: its median run
// went from 280 to 260 ms (21 alternating rounds).
constexpr std::size_t kWalksBeforeFilter = 1;
constexpr std::size_t kWalksBeforeShifted = 3;

// Whether the filter lets `name` through at some column from 1 to `last_column`.
bool filter_lets_through(const TallyShifted& shifted, std::string_view name, std::size_t last_column) {
  for (std::size_t k = 1; k <= last_column; ++k) {
    if (in_filter(shifted, hash_of_fifteen(name.data() + 10 - k))) return true;
  }
  return false;
}

// The first counted read before `best` that holds `name`, whose last character is a
// digit, at a column from 1 to 10, else `best`.
std::size_t find_shifted(const TallyImage& image, TallyIndex& index, std::string_view name, std::uint64_t name_hash,
                         std::size_t best) {
  if (!index.shifted.built) {
    const std::size_t reads = std::max<std::size_t>(index.reads, 1);
    if (!index.shifted.filtered) {
      if (index.shifted.walked < kWalksBeforeFilter * reads) return walk_shifted(image, index, name, best);
      build_shifted_filter(image, index);
    }
    take_pending(image, index.shifted);
    if (!filter_lets_through(index.shifted, name, last_shifted_column(name))) return best;
    if (index.shifted.walked < kWalksBeforeShifted * reads) return walk_shifted(image, index, name, best);
    build_shifted(image, index);
  }
  take_pending(image, index.shifted);
  TallyShifted& shifted = index.shifted;
  const std::size_t last_column = last_shifted_column(name);
  for (std::size_t k = 1; k <= last_column; ++k) {
    // At column k the name's characters 10 - k to 24 - k lie on the field's 10 to 24.
    const std::uint64_t hash = hash_of_fifteen(name.data() + 10 - k);
    if (!in_filter(shifted, hash)) continue;
    const char* const want = name.data();
    const std::size_t bucket = hash & (shifted.starts.size() - 2);
    for (std::size_t i = shifted.starts[bucket]; i < shifted.starts[bucket + 1]; ++i) {
      const std::size_t line = shifted.sorted[i];
      if (line == kGone || line >= best) break;
      if (std::memcmp(counted_text(image, line) + k, want, kNameWidth) == 0) {
        best = line;
        break;
      }
    }
    if (!shifted.added_heads.empty()) {
      for (std::uint32_t n = shifted.added_heads[hash & (shifted.added_heads.size() - 1)]; n != 0;
           n = shifted.added_next[n - 1]) {
        const std::size_t line = shifted.added_lines[n - 1];
        if (line < best && std::memcmp(counted_text(image, line) + k, want, kNameWidth) == 0) best = line;
      }
    }
    if (ShiftedGroup* group = group_of(shifted, hash)) {
      best = find_in_group(image, shifted, *group, name, name_hash, k, best);
    }
  }
  return best;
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
  // The test of own_kind_line_size and ten_digits at once.
  const std::size_t raw = own_kind_line_end(p, avail);
  if (raw == 0 || !tally_kernels::counted(p)) return 0;
  return raw;
}

void build_tally_index(const TallyImage& image, TallyIndex& index) {
  index = TallyIndex{};
  if (image.bytes.size() >= UINT32_MAX) return;
  Line line;
  if (!read_image_line(image, 0, kReadCapacity, &line)) return;
  std::size_t position = line.raw_size;
  index.first_line = position;
  const char* const bytes = image.bytes.data();
  const std::size_t end = input_end(image);
  // Sized once for as many lines as the bytes can hold (a counted read takes at least 35),
  // rather than grown and filled anew as they are counted: at 200k users the map was
  // built five times over. No line entered below makes it grow.
  const std::size_t most_lines = (end - position) / kUserLineText + 1;
  std::size_t slots = kFewestSlots;
  while (slots * 3 < (most_lines + 1) * 4) slots *= 2;
  set_slots(index, slots);
  // Each line is read and its slot fetched a few lines before it goes in, as the slots
  // are far apart in memory; the lines wait in a ring with their hashes, in file order,
  // so that the first line of a name is the one that stays. A line is told regular at
  // once (regular_line_size), not split as any line and then tested, and its hash is
  // taken once, as the rankings' walk of a regular tally takes it. 32 lines ahead rather than 8:
  // 8% off a run on a tally of 1M lines and 10k sessions, the same at 200k users (median
  // of per-round ratios, 9 alternating rounds).
  constexpr std::size_t kAhead = 32;
  struct Waiting {
    std::size_t position;
    std::uint64_t hash;
  } waiting[kAhead];
  std::size_t read = 0;
  const auto enter_counted = [&](std::size_t at) {
    const std::uint64_t hash = hash_of(bytes + at);
    __builtin_prefetch(index.slots.data() + index_slots::home_of(index, hash));
    Waiting& slot = waiting[read % kAhead];
    if (read >= kAhead) enter_line(image, index, slot.position, slot.hash);
    slot = Waiting{at, hash};
    ++read;
  };
  bool regular = image.first_mark == std::string::npos;
  std::size_t reads = 0, at_ceiling = 0;
  for (; position < end; ++reads) {
    const std::size_t size = regular_line_size(bytes + position, end - position);
    if (size != 0) {
      enter_counted(position);
      const char* const digits = bytes + position + kTotalOffset;
      at_ceiling += static_cast<std::size_t>(tally_layout::total_key(digits) >= tally_layout::kCountCeilingKey) |
                    static_cast<std::size_t>(tally_layout::best_key(digits) > tally_layout::kCountCeilingKey);
      position += size;
      continue;
    }
    // Any other read: split as the look-up line by line splits it.
    regular = false;
    ++index.odd_reads;
    read_image_line(image, position, kReadCapacity, &line);
    if (is_counted_read(line)) {
      enter_counted(position);
      keep_windows(index.windows, position, line, kPastCounts);
    } else {
      keep_windows(index.windows, position, line, 0);
    }
    position += line.raw_size;
  }
  for (std::size_t i = read > kAhead ? read - kAhead : 0; i < read; ++i) {
    enter_line(image, index, waiting[i % kAhead].position, waiting[i % kAhead].hash);
  }
  if (!index.windows.nodes.empty()) chain_windows(image, index.windows);
  index.usable = true;
  index.regular = regular;
  index.reads = reads;
  index.at_ceiling = at_ceiling;
  index.appends_read = image.first_mark == std::string::npos;
}

std::size_t find_user_line_further(const TallyImage& image, const TallyIndex& index, std::string_view name,
                                   std::uint64_t hash) {
  const std::uint64_t found = index.slots[probe(image, index, name.data(), hash)];
  return found == 0 ? std::string::npos : position_of(found);
}

void expect_user_line(const TallyIndex& index, std::uint64_t hash) {
  __builtin_prefetch(index.slots.data() + index_slots::home_of(index, hash));
}

void fetch_user_line(const TallyImage& image, const TallyIndex& index, std::uint64_t hash) {
  // Only a hint: a slot further along, or a free one, fetches a line of no use.
  const std::uintptr_t line =
      reinterpret_cast<std::uintptr_t>(image.bytes.data()) + position_of(index_slots::first_two(index, hash));
  __builtin_prefetch(reinterpret_cast<const char*>(line));
  __builtin_prefetch(reinterpret_cast<const char*>(line + kUserLineText - 1));
}

std::size_t find_name_anywhere(const TallyImage& image, TallyIndex& index, std::string_view name,
                               std::uint64_t hash) {
  std::size_t best = find_user_line(image, index, name, hash);
  if (is_digit(name[kNameWidth - 1])) best = find_shifted(image, index, name, hash, best);
  if (in_some_window(index.windows, hash)) best = find_in_windows(image, index.windows, name, hash, best);
  return best;
}

namespace {

// The columns of a kept read whose windows cover its counts, columns 25 to 34.
struct OverCounts {
  std::uint32_t first_node, last_node;  // [first_node, last_node)
};
OverCounts windows_over_counts(const TallyWindows::Read& read) {
  const std::size_t from = read.from > 1 ? read.from : 1;
  const std::size_t to = read.from + read.count < kUserLineText ? read.from + read.count : kUserLineText;
  if (from >= to) return {0, 0};
  return {static_cast<std::uint32_t>(read.first + (from - read.from)),
          static_cast<std::uint32_t>(read.first + (to - read.from))};
}

}  // namespace

std::size_t windows_before_update(const TallyImage& image, TallyIndex& index, std::size_t position) {
  TallyWindows& windows = index.windows;
  const auto found =
      std::lower_bound(windows.reads.begin(), windows.reads.end(), position,
                       [](const TallyWindows::Read& read, std::size_t at) { return read.position < at; });
  if (found == windows.reads.end() || found->position != position) return std::string::npos;
  const OverCounts over = windows_over_counts(*found);
  for (std::uint32_t n = over.first_node; n < over.last_node; ++n) unlink_window(image, windows, n);
  return static_cast<std::size_t>(found - windows.reads.begin());
}

void windows_after_update(const TallyImage& image, TallyIndex& index, std::size_t read) {
  TallyWindows& windows = index.windows;
  const OverCounts over = windows_over_counts(windows.reads[read]);
  // Each update may give its windows texts no chain has held, and chains left empty keep
  // their heads: when the heads would fill up, they are made anew from the nodes, every
  // node in the chain of its text as it now stands, the windows just unlinked among them.
  if ((windows.used_heads + (over.last_node - over.first_node)) * 4 > windows.heads.size() * 3) {
    chain_windows(image, windows);
    return;
  }
  for (std::uint32_t n = over.first_node; n < over.last_node; ++n) link_window(image, windows, n);
}

GroupedCounts grouped_before_update(const TallyImage& image, TallyIndex& index, std::size_t position) {
  GroupedCounts before;
  before.group = group_of(index.shifted, shifted_key(image.bytes.data(), position));
  if (before.group != nullptr) std::memcpy(before.digits, counted_text(image, position) + kTotalOffset, 10);
  return before;
}

void grouped_after_update(const TallyImage& image, TallyIndex& index, std::size_t position,
                          const GroupedCounts& before) {
  if (before.group == nullptr) return;
  ShiftedGroup& group = *before.group;
  const char* const line = counted_text(image, position);
  // The 25 characters at column k take in the first k digits: only the columns past the
  // first digit that changed move, most often the fifth alone (the total's last digit).
  std::size_t changed = 0;
  while (changed < 10 && line[kTotalOffset + changed] == before.digits[changed]) ++changed;
  for (std::size_t k = changed + 1; k < kPastCounts; ++k) {
    ShiftedGroup::Column& column = group.columns[k];
    if (!column.built) continue;
    char old_text[kNameWidth];
    std::memcpy(old_text, line + k, kNameWidth);
    std::memcpy(old_text + kNameWidth - k, before.digits, k);
    const std::uint32_t old_tag = static_cast<std::uint32_t>(tag_of(name_field_hash(old_text)));
    const std::uint32_t tag = window_tag(image, position, k);
    if (tag == old_tag) continue;
    // A member whose entry is in `entries` leaves it there, to be left at the next
    // look-up that meets it.
    column.moved.erase(entry_of(old_tag, position));
    column.moved.insert(entry_of(tag, position));
    maybe_refresh_column(image, index.shifted, group, k);
  }
}

void add_user_line(const TallyImage& image, TallyIndex& index, std::size_t position) {
  if (position + 1 >= UINT32_MAX) {
    index = TallyIndex{};  // past what a slot can hold: line by line from now on
    return;
  }
  if ((index.count + 1) * 4 > index.slots.size() * 3) grow(index);
  enter_line(image, index, position, hash_of(image.bytes.data() + position));
  note_counted_read(index.shifted, position);
}

namespace {

// Takes every window of the read `windows.reads[read]` out of the look-ups, for good: each
// leaves its chain as a walk passes it (pass_dropped).
void drop_windows(TallyWindows& windows, std::size_t read) {
  TallyWindows::Read& kept = windows.reads[read];
  for (std::uint32_t n = kept.first; n < kept.first + kept.count; ++n) windows.nodes[n].window = kDropped;
  windows.live -= kept.count;
  kept.count = 0;
}

// Where the read at `position` is in `windows.reads`, or npos.
std::size_t kept_read(const TallyWindows& windows, std::size_t position) {
  const auto found =
      std::lower_bound(windows.reads.begin(), windows.reads.end(), position,
                       [](const TallyWindows::Read& read, std::size_t at) { return read.position < at; });
  if (found == windows.reads.end() || found->position != position) return std::string::npos;
  return static_cast<std::size_t>(found - windows.reads.begin());
}

// Every position the map keeps moves with its byte: `moved(p)` is where the byte at p is
// now.
template <typename Moved>
void shift_positions(TallyIndex& index, Moved moved) {
  for (std::uint64_t& slot : index.slots) {
    if (slot != 0) slot = (slot >> 32) << 32 | (moved(position_of(slot)) + 1);
  }
  for (TallyWindows::Node& node : index.windows.nodes) {
    if (node.window != kDropped) node.window = static_cast<std::uint32_t>(moved(node.window));
    node.read = static_cast<std::uint32_t>(moved(node.read));
  }
  for (TallyWindows::Read& read : index.windows.reads)
    read.position = static_cast<std::uint32_t>(moved(read.position));
  TallyShifted& shifted = index.shifted;
  for (std::vector<std::uint32_t>* lines : {&shifted.sorted, &shifted.added_lines, &shifted.pending}) {
    for (std::uint32_t& line : *lines) {
      if (line != kGone) line = static_cast<std::uint32_t>(moved(line));
    }
  }
  // A group's columns are built again at their next look-up.
  for (auto& [key, group] : shifted.groups) {
    for (std::uint32_t& member : group.members) member = static_cast<std::uint32_t>(moved(member));
    for (ShiftedGroup::Column& column : group.columns) drop_column(shifted, column);
  }
}

// Everything the map holds past `position` moves `delta` bytes on.
void shift_after(TallyIndex& index, std::size_t position, std::size_t delta) {
  shift_positions(index, [&](std::size_t at) { return at > position ? at + delta : at; });
}

// Only reads of other kinds keep windows: once none is left, and no read is held apart
// from the image's bytes, every read is a line as the run writes it, where it lies.
void now_regular_if_so(const TallyImage& image, TallyIndex& index) {
  if (index.odd_reads != 0 || image.first_mark != std::string::npos || !image.rewritten.empty()) return;
  index.windows = TallyWindows{};
  index.regular = true;
}

}  // namespace

void odd_read_now_counted(const TallyImage& image, TallyIndex& index, std::size_t position) {
  const std::size_t read = kept_read(index.windows, position);
  if (read != std::string::npos) drop_windows(index.windows, read);
  // Its name field now counts as any line's: the map holds the first line of a name.
  if ((index.count + 1) * 4 > index.slots.size() * 3) grow(index);
  const std::uint64_t hash = hash_of(image.bytes.data() + position);
  const std::size_t at = probe(image, index, image.bytes.data() + position, hash);
  if (index.slots[at] == 0) {
    index.slots[at] = tag_of(hash) << 32 | (position + 1);
    ++index.count;
  } else if (position_of(index.slots[at]) > position) {
    index.slots[at] = tag_of(hash) << 32 | (position + 1);
  }
  note_counted_read(index.shifted, position);
}

void odd_read_now_regular(const TallyImage& image, TallyIndex& index, std::size_t position) {
  odd_read_now_counted(image, index, position);
  --index.odd_reads;
  now_regular_if_so(image, index);
}

void index_after_settle(const TallyImage& image, TallyIndex& index, const std::vector<ImageShift>& shifts) {
  // The shifts are in order of position: a byte moved by those before it.
  std::vector<std::size_t> sums(shifts.size() + 1, 0);
  for (std::size_t i = 0; i < shifts.size(); ++i) sums[i + 1] = sums[i] + shifts[i].delta;
  shift_positions(index, [&](std::size_t at) {
    const auto after = std::lower_bound(shifts.begin(), shifts.end(), at,
                                        [](const ImageShift& shift, std::size_t p) { return shift.position < p; });
    return at + sums[static_cast<std::size_t>(after - shifts.begin())];
  });
  now_regular_if_so(image, index);
}

bool windows_before_rewrite(TallyIndex& index, std::size_t position) {
  const std::size_t read = kept_read(index.windows, position);
  if (read == std::string::npos) return false;
  drop_windows(index.windows, read);
  return true;
}

bool rewritten_in_place(const TallyImage& image, TallyIndex& index, std::size_t position, std::size_t old_end,
                        std::size_t old_size) {
  const std::size_t end = input_end(image);
  const std::size_t size = image.bytes.size();
  if (size < old_size || size >= UINT32_MAX || position >= end) return false;
  const std::size_t delta = size - old_size;
  // The line written is a line as the run writes it, ending where the old read ended: the
  // reads after it are the same, each `delta` bytes on.
  const std::size_t line = regular_line_size(image.bytes.data() + position, end - position);
  if (line == 0 || position + line != old_end + delta) return false;
  shift_after(index, position, delta);
  odd_read_now_regular(image, index, position);
  return true;
}

}  // namespace veltrix
