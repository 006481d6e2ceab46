// A forward reader over a DOS text file: large block reads into one fixed buffer, and
// lines handed out as views into it, so a read copies and allocates nothing.
#pragma once

#include <cstddef>
#include <memory>

#include "text/line.h"

namespace veltrix {

struct TextReader {
  int fd = -1;                   // -1: no file open
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t begin = 0;         // next unread byte in the buffer
  std::size_t end = 0;           // end of the bytes held
  bool input_ended = false;      // end of file, a read error, or a byte 26 was met
  std::size_t next_nul = 0;      // the first NUL byte at or after `begin`, or `end`
};

// Takes over `fd` with a buffer of `buffer_size` bytes (at least the largest capacity
// a caller reads with, plus one).
void open_reader(TextReader& reader, int fd, std::size_t buffer_size);

// Tops up the buffer so that it holds `capacity` bytes past `begin`, or the rest of the
// input. Moves what is held to the front, so views into the buffer become stale.
void refill(TextReader& reader);

// The first NUL byte in [from, reader.end), or reader.end. NUL bytes are rare in a log,
// so one search serves many lines.
std::size_t find_nul(const TextReader& reader, std::size_t from);

// One read of `capacity` characters (see Line). The view stays valid until the next
// read. Returns false at the end of the input: end of file, a byte 26, or a read error.
inline bool read_line(TextReader& r, std::size_t capacity, Line* line) {
  if (r.fd < 0) return false;
  if (!r.input_ended && r.end - r.begin < capacity) refill(r);
  const char* base = r.buffer.get();
  if (!split_line(base + r.begin, base + r.end, capacity, base + r.next_nul, line)) return false;
  r.begin += line->raw_size;
  if (r.next_nul < r.begin) r.next_nul = find_nul(r, r.begin);
  return true;
}

void close_reader(TextReader& reader);

}  // namespace veltrix
