// One read from a DOS text file, and the phrase matching done on it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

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
  bool raw_line_end = false;   // the read took a line end, whatever NUL stood before it
  std::size_t raw_size = 0;    // bytes of the file the read consumed
};

// Splits the read of `capacity` (at least 2) off the bytes [p, end). `end` must be the
// end of the input, or lie at least `capacity` bytes past `p`, so that a CR at the last
// place can be told from a CR LF. Returns false when p == end: the read fails.
bool split_line(const char* p, const char* end, std::size_t capacity, Line* line);

// The same, for a caller that knows where the first NUL byte at or after `p` stands:
// `next_nul` points at it, or anywhere at or past `end` when there is none.
bool split_line(const char* p, const char* end, std::size_t capacity, const char* next_nul,
                Line* line);

// True when `phrase` occurs in [text, text + length), matched exactly. Made for the
// short texts of one read: no set-up per call, one memchr for each place where the
// phrase's first character stands.
inline bool contains(const char* text, std::size_t length, std::string_view phrase) {
  const std::size_t size = phrase.size();
  if (size == 0) return true;
  if (size > length) return false;
  const char first = phrase[0], last = phrase[size - 1];
  const char* p = text;
  const char* const last_start = text + (length - size);
  while (p <= last_start) {
    p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(last_start - p) + 1));
    if (p == nullptr) return false;
    if (p[size - 1] == last && std::memcmp(p + 1, phrase.data() + 1, size - 1) == 0) return true;
    ++p;
  }
  return false;
}

inline bool contains(const Line& line, std::string_view phrase) {
  return contains(line.text, line.length, phrase);
}

}  // namespace veltrix
