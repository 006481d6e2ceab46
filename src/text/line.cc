#include "text/line.h"

#include <bit>
#include <cstdint>

namespace veltrix {
namespace {

// The first LF in [p, p + size), or nullptr. A read spans at most a few dozen bytes, where
// eight bytes at a time in a register beat a call into the library.
const char* find_line_feed(const char* p, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  constexpr std::uint64_t kLineFeeds = kOnes * '\n';
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    word ^= kLineFeeds;
    std::uint64_t zero = (word - kOnes) & ~word & kHighs;  // marks the bytes that were LF
    if (zero != 0) {
      // The lowest mark is exact (borrows only spill upwards) on a little-endian load.
      if constexpr (std::endian::native == std::endian::little) {
        return p + i + static_cast<std::size_t>(std::countr_zero(zero) / 8);
      } else {
        break;
      }
    }
  }
  for (; i < size; ++i) {
    if (p[i] == '\n') return p + i;
  }
  return nullptr;
}

}  // namespace

bool split_line(const char* p, const char* end, std::size_t capacity, Line* line) {
  if (p == end) return false;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  const std::size_t reach = avail < capacity ? avail : capacity;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', reach));
  return split_line(p, end, capacity, nul != nullptr ? nul : end, line);
}

bool split_line(const char* p, const char* end, std::size_t capacity, const char* next_nul,
                Line* line) {
  if (p == end) return false;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  const std::size_t most = capacity - 1;  // characters one read may take
  // A CR LF in the last place still counts as one character, so look one byte further.
  const std::size_t window = avail < most + 1 ? avail : most + 1;
  const char* lf = find_line_feed(p, window);

  std::size_t text_size;
  bool raw_line_end = false;
  if (lf != nullptr && lf > p && lf[-1] == '\r') {
    text_size = static_cast<std::size_t>(lf - p) - 1;
    line->raw_size = text_size + 2;
    raw_line_end = true;
  } else if (lf != nullptr && static_cast<std::size_t>(lf - p) < most) {
    text_size = static_cast<std::size_t>(lf - p);
    line->raw_size = text_size + 1;
    raw_line_end = true;
  } else {
    text_size = avail < most ? avail : most;
    line->raw_size = text_size;
  }

  line->text = p;
  line->raw_line_end = raw_line_end;
  if (next_nul < p + text_size) {
    line->length = static_cast<std::size_t>(next_nul - p);
    line->line_end = false;
  } else {
    line->length = text_size;
    line->line_end = raw_line_end;
  }
  return true;
}

}  // namespace veltrix
