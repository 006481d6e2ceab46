// One read from a DOS text file: the line reads every file of the board is read with.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace veltrix {

// What one read of a given capacity delivers. On disk CR LF is one line end, a lone LF
// is a line end too, a CR that no LF follows is an ordinary character. A read takes at
// most capacity - 1 characters, the line end counted as one; the rest of a longer line
// is the next read.
struct Line {
  const char* text = nullptr;  // first character of the read
  std::size_t length = 0;      // characters of its text, without the line end; the text
                               // ends at its first NUL byte
  bool line_end = false;       // the text ends with a line end (no NUL came before it)
  std::size_t raw_size = 0;    // bytes of the file the read consumed, its line end included
  bool slack = false;          // kLineSlack bytes past the text's end may be read: the
                               // read lies in a reader's buffer
};

// How far past the end of a read's text a search may look when the read has slack.
constexpr std::size_t kLineSlack = 16;

// The text of `line` with kLineSlack bytes after its end that may be read: the read's
// own when it has slack, else a copy in `room` (of `room_size` bytes), the slack zeroed,
// or in `spare` when it does not fit there.
inline const char* text_with_slack(const Line& line, char* room, std::size_t room_size,
                                   std::unique_ptr<char[]>& spare) {
  if (line.slack) return line.text;
  char* copy = room;
  if (line.length + kLineSlack > room_size) {
    spare.reset(new char[line.length + kLineSlack]);
    copy = spare.get();
  }
  if (line.length > 0) std::memcpy(copy, line.text, line.length);
  std::memset(copy + line.length, 0, kLineSlack);
  return copy;
}

// Splits the read of `capacity` (at least 2) off the bytes [p, end). `end` must be the
// end of the input, or lie at least `capacity` bytes past `p`, so that a CR at the last
// place can be told from a CR LF. Returns false when p == end: the read fails.
bool split_line(const char* p, const char* end, std::size_t capacity, Line* line);

namespace detail {

// The first LF in [p, p + size), or nullptr. A read spans at most a few dozen bytes, where
// eight bytes at a time in a register beat a call into the library.
inline const char* find_line_feed(const char* p, std::size_t size) {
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

// The same as split_line, for a caller that knows where the first LF and the first NUL
// at or after `p` stand: `lf` points at that LF, or is nullptr when none stands within
// `capacity` bytes of `p`; `next_nul` points at that NUL, or anywhere at or past `end`
// when there is none. Inline: it runs once for every line of the activity log.
inline bool split_line_at_feed(const char* p, const char* end, std::size_t capacity, const char* lf,
                               const char* next_nul, Line* line) {
  if (p == end) return false;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  const std::size_t most = capacity - 1;  // characters one read may take

  std::size_t text_size;
  bool took_line_end = false;
  if (lf != nullptr && lf > p && lf[-1] == '\r') {
    text_size = static_cast<std::size_t>(lf - p) - 1;
    line->raw_size = text_size + 2;
    took_line_end = true;
  } else if (lf != nullptr && static_cast<std::size_t>(lf - p) < most) {
    text_size = static_cast<std::size_t>(lf - p);
    line->raw_size = text_size + 1;
    took_line_end = true;
  } else {
    text_size = avail < most ? avail : most;
    line->raw_size = text_size;
  }

  line->text = p;
  line->slack = false;
  if (next_nul < p + text_size) {
    line->length = static_cast<std::size_t>(next_nul - p);
    line->line_end = false;
  } else {
    line->length = text_size;
    line->line_end = took_line_end;
  }
  return true;
}

// The same as split_line, for the reader, which knows where the first NUL byte at or
// after `p` stands: `next_nul` points at it, or anywhere at or past `end` when there is
// none.
inline bool split_line_before_nul(const char* p, const char* end, std::size_t capacity, const char* next_nul,
                                  Line* line) {
  if (p == end) return false;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  // A CR LF in the last place still counts as one character, so look one byte further.
  const std::size_t window = avail < capacity ? avail : capacity;
  return split_line_at_feed(p, end, capacity, find_line_feed(p, window), next_nul, line);
}

}  // namespace detail

}  // namespace veltrix
