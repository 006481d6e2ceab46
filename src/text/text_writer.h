// A buffered writer for DOS text files: every "\n" reaches the disk as CR LF, and no
// other byte is changed.
#pragma once

#include <string>
#include <string_view>

namespace veltrix {

struct TextWriter {
  int fd = -1;  // -1: no file open
  std::string pending;
  bool failed = false;  // a write was lost; the board's streams do not check this
};

void open_writer(TextWriter& writer, int fd);

// Writes `text` in text mode.
void write_text(TextWriter& writer, std::string_view text);

// Writes `size` copies of the byte `c`.
void write_repeated(TextWriter& writer, char c, std::size_t size);

// Writes what is pending and closes the file. False when any write failed.
bool close_writer(TextWriter& writer);

// Turns every "\n" of `text` into CR LF, appending the result to `out`.
void append_text_mode(std::string& out, std::string_view text);

}  // namespace veltrix
