#include "tally/tally_index.h"

#include <cstring>

#include "tally/tally.h"
#include "text/number.h"

namespace veltrix {
namespace {

constexpr std::size_t kNameSize = 25;
constexpr std::size_t kUserLineText = 35;

std::uint64_t hash_name(const char* name) {
  std::uint64_t parts[3];
  std::memcpy(parts, name, sizeof parts);
  std::uint64_t h = static_cast<unsigned char>(name[24]) * 0x9E3779B97F4A7C15ull;
  for (std::uint64_t part : parts) {
    h ^= part;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

bool is_regular_user_line(const Line& line) {
  if (line.length != kUserLineText || !line.line_end) return false;
  for (std::size_t i = kNameSize; i < kUserLineText; ++i) {
    if (!is_digit(line.text[i])) return false;
  }
  return true;
}

// The slot that holds `name`, or the free slot where it belongs.
std::size_t probe(const TallyFile& tally, const TallyIndex& index, const char* name) {
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t at = hash_name(name) & mask;; at = (at + 1) & mask) {
    std::uint32_t slot = index.slots[at];
    if (slot == 0 || std::memcmp(tally.image.data() + (slot - 1), name, kNameSize) == 0) return at;
  }
}

void grow(const TallyFile& tally, TallyIndex& index) {
  std::vector<std::uint32_t> old = std::move(index.slots);
  index.slots.assign(old.empty() ? 1024 : old.size() * 2, 0);
  for (std::uint32_t slot : old) {
    if (slot != 0) index.slots[probe(tally, index, tally.image.data() + (slot - 1))] = slot;
  }
}

}  // namespace

void build_tally_index(const TallyFile& tally, TallyIndex& index) {
  index = TallyIndex{};
  if (tally.first_mark != std::string::npos || tally.image.size() >= UINT32_MAX) return;
  Line line;
  if (!read_tally_line(tally, 0, kTallyReadCapacity, &line)) return;
  std::size_t position = line.raw_size;
  index.first_line = position;
  grow(tally, index);
  while (read_tally_line(tally, position, kTallyReadCapacity, &line)) {
    if (!is_regular_user_line(line)) {
      index = TallyIndex{};
      return;
    }
    add_user_line(tally, index, position);
    position += line.raw_size;
  }
  index.usable = true;
}

bool index_applies(const TallyIndex& index, std::string_view name) {
  return index.usable && name.size() == kNameSize && !is_digit(name.back());
}

std::size_t find_user_line(const TallyFile& tally, const TallyIndex& index,
                           std::string_view name) {
  std::uint32_t slot = index.slots[probe(tally, index, name.data())];
  return slot == 0 ? std::string::npos : slot - 1;
}

std::size_t find_name_in_regular_tally(const TallyFile& tally, const TallyIndex& index,
                                       std::string_view name) {
  std::size_t digits = 0;
  while (digits < kNameSize && is_digit(name[kNameSize - 1 - digits])) ++digits;
  const std::size_t last_column = digits < kUserLineText - kNameSize ? digits : kUserLineText - kNameSize;
  // At column 0 the map knows the first line; only the lines before it can hold the
  // name further along.
  const std::size_t at_column_0 = find_user_line(tally, index, name);
  const std::size_t end = at_column_0 != std::string::npos ? at_column_0 : tally.image.size();
  const char* image = tally.image.data();
  for (std::size_t at = index.first_line; at < end;) {
    const char* text = image + at;
    for (std::size_t k = 1; k <= last_column; ++k) {
      if (text[k] == name[0] && std::memcmp(text + k, name.data(), kNameSize) == 0) return at;
    }
    at += text[kUserLineText] == '\r' ? 37 : 36;  // the line end: CR LF, or a lone LF
  }
  return at_column_0;
}

std::size_t home_slot(const TallyIndex& index, std::string_view name) {
  const std::size_t slot = hash_name(name.data()) & (index.slots.size() - 1);
  __builtin_prefetch(index.slots.data() + slot);
  return slot;
}

void prefetch_line(const TallyFile& tally, const TallyIndex& index, std::size_t slot) {
  std::uint32_t held = index.slots[slot];
  if (held != 0) __builtin_prefetch(tally.image.data() + (held - 1));
}

void add_user_line(const TallyFile& tally, TallyIndex& index, std::size_t position) {
  if (position + 1 >= UINT32_MAX) {
    index = TallyIndex{};  // past what a slot can hold: line by line from now on
    return;
  }
  if ((index.count + 1) * 2 > index.slots.size()) grow(tally, index);
  std::size_t at = probe(tally, index, tally.image.data() + position);
  if (index.slots[at] != 0) return;
  index.slots[at] = static_cast<std::uint32_t>(position + 1);
  ++index.count;
}

}  // namespace veltrix
