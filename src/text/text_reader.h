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

// One read of `capacity` characters (see Line). The view stays valid until the next
// read. Returns false at the end of the input: end of file, a byte 26, or a read error.
bool read_line(TextReader& reader, std::size_t capacity, Line* line);

void close_reader(TextReader& reader);

}  // namespace veltrix
