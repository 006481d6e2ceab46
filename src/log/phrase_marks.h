// The phrases the walk over the activity log looks for, and the marks that every set of
// kernels (log/kernels/) sets, a block of the log at a time, where one of them may begin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrix {

namespace log_phrases {

constexpr std::string_view kSeparator = "----------";
constexpr std::string_view kMessageLeft = "message left";
constexpr std::string_view kLogOffMarkers[] = {
    "Signed off NORMALLY", "Auto LogOff", "Off by DROPPING CARRIER", "FORCED OFF", "EXCEEDED their Time",
};

// Every phrase, the separator first and "message left" second.
constexpr std::array<std::string_view, 7> kAll = {
    kSeparator,        kMessageLeft,      kLogOffMarkers[0], kLogOffMarkers[1],
    kLogOffMarkers[2], kLogOffMarkers[3], kLogOffMarkers[4],
};

// The longest phrase: a mark never looks further than this past its own byte.
constexpr std::size_t kLongest = [] {
  std::size_t longest = 0;
  for (std::string_view phrase : kAll) longest = phrase.size() > longest ? phrase.size() : longest;
  return longest;
}();

// The phrase that begins with `c`, as its place in kAll, or -1. No two phrases begin
// with the same byte, so the byte at a mark tells which phrase to compare.
constexpr int phrase_beginning_with(char c) {
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    if (kAll[i].front() == c) return static_cast<int>(i);
  }
  return -1;
}

constexpr bool first_bytes_differ() {
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    if (phrase_beginning_with(kAll[i].front()) != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(first_bytes_differ(), "a mark is told apart by its first byte");

// phrase_beginning_with for every byte, looked up at each mark: a table, not a switch,
// as a jump through a table is mispredicted at nearly every mark.
constexpr std::array<signed char, 256> kPhraseOfFirstByte = [] {
  std::array<signed char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<signed char>(phrase_beginning_with(static_cast<char>(c)));
  }
  return table;
}();

inline int phrase_of_first_byte(char c) { return kPhraseOfFirstByte[static_cast<unsigned char>(c)]; }

}  // namespace log_phrases

// The marks are kept for blocks of this many bytes, a bit for each byte.
constexpr std::size_t kMarkBlock = 64;

// A mark is a pair of bytes of a phrase: its first and the one this far on. Every phrase
// is longer, and no two phrases begin with the same byte, so the pair tells which one to
// compare. One gap for all lets a vector compare load the second bytes of every phrase
// at once.
constexpr std::size_t kPairGap = 9;
static_assert([] {
  for (std::string_view phrase : log_phrases::kAll) {
    if (phrase.size() <= kPairGap) return false;
  }
  return true;
}());

// How far a search for marks may read past the last block it marks.
constexpr std::size_t kMarkReach = log_phrases::kLongest;
static_assert(kMarkReach >= kPairGap + 1);

// The marks of a stretch of blocks: a word for each block, a bit for each byte.
struct MarkWords {
  std::uint64_t* phrases;     // where a phrase may begin
  std::uint64_t* line_feeds;  // where an LF stands
  std::uint64_t* nuls;        // where a NUL stands
};

// What every way of marking (log/kernels/log_kernels.h) does with `blocks` blocks of
// kMarkBlock bytes from `p`: bit i of phrases[b] is set when the byte at
// p + kMarkBlock * b + i may begin a phrase (it is the first byte of one, and the byte
// kPairGap on is, or may be, that phrase's byte there: how closely a way looks at it is
// its own), bit i of line_feeds[b] when that byte is an LF, of nuls[b] when it is a NUL.
// Every place where a phrase begins is marked; a mark is only a place worth comparing.
// Reads up to kMarkReach bytes past the blocks. True when a NUL stands in the blocks
// (every word of nuls is 0 otherwise).
using MarkPhrases = bool (*)(const char* p, std::size_t blocks, const MarkWords& out);

}  // namespace veltrix
