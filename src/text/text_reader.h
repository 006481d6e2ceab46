// A forward reader over a DOS text file: large block reads into one buffer, and lines
// handed out as views into it, so a read copies and allocates nothing.
#pragma once

#include <cstddef>
#include <memory>

#include "text/file_handle.h"
#include "text/line.h"

namespace veltrix {

// What a byte 26 means in a file.
enum class EndOfFileMark {
  ends_input,  // the DOS rule: nothing from the first byte 26 on is ever read
  ordinary,    // a character like any other
};

class TextReader {
 public:
  // A reader with no file: every read fails.
  TextReader() = default;

  // Takes over `file` with a buffer of `buffer_size` bytes (at least the largest
  // capacity a caller reads with, plus one).
  TextReader(FileHandle file, std::size_t buffer_size,
             EndOfFileMark mark = EndOfFileMark::ends_input);

  TextReader(TextReader&&) = default;
  TextReader& operator=(TextReader&&) = default;

  bool is_open() const { return file_.is_open(); }

  // The errno of the read that failed and ended the input, or 0: the input ended at the
  // end of the file (or at a byte 26).
  int error() const { return error_; }

  // One read of `capacity` characters (see Line). The view stays valid until the next
  // read. Returns false at the end of the input: end of file, a byte 26, or a read
  // error. Inline: it runs once for every line of the activity log.
  bool read_line(std::size_t capacity, Line* line) {
    if (!file_.is_open()) return false;
    if (!input_ended_ && end_ - begin_ < capacity) refill();
    const char* base = buffer_.get();
    if (!detail::split_line_before_nul(base + begin_, base + end_, capacity, base + next_nul_,
                                       line)) {
      return false;
    }
    begin_ += line->raw_size;
    if (next_nul_ < begin_) next_nul_ = find_nul(begin_);
    return true;
  }

 private:
  // Tops up the buffer so that it holds `capacity` bytes past `begin_`, or the rest of
  // the input. Moves what is held to the front, so views into the buffer become stale.
  void refill();

  // The first NUL byte in [from, end_), or end_. NUL bytes are rare in a log, so one
  // search serves many lines.
  std::size_t find_nul(std::size_t from) const;

  FileHandle file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
  std::size_t begin_ = 0;      // next unread byte in the buffer
  std::size_t end_ = 0;        // end of the bytes held
  EndOfFileMark mark_ = EndOfFileMark::ends_input;
  bool input_ended_ = false;   // end of file, a read error, or a byte 26 was met
  int error_ = 0;              // errno of a failed read
  std::size_t next_nul_ = 0;   // the first NUL byte at or after `begin_`, or `end_`
};

}  // namespace veltrix
