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

// True when `phrase` occurs in [text, text + length), matched exactly.
inline bool contains(const char* text, std::size_t length, std::string_view phrase) {
  return memmem(text, length, phrase.data(), phrase.size()) != nullptr;
}

inline bool contains(const Line& line, std::string_view phrase) {
  return contains(line.text, line.length, phrase);
}

}  // namespace veltrix
