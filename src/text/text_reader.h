// A forward reader over a DOS text file: large block reads into one buffer, and lines
// handed out as views into it, so a read copies and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/file_handle.h"
#include "text/line.h"

namespace veltrix {

// What a byte 26 means in a file.
enum class EndOfFileMark {
  ends_input,  // the DOS rule: nothing from the first byte 26 on is ever read
  ordinary,    // a character like any other
};

class TextReader {
 public:
  // Zero bytes that follow the bytes held, so that a search may load a few vectors past
  // the end of what is held without a test at every load (and a read has slack).
  static constexpr std::size_t kPadding = 128;
  static_assert(kPadding >= kLineSlack);

  // A reader with no file: every read fails.
  TextReader() = default;

  // Takes over `file` with a buffer of `buffer_size` bytes (at least the largest
  // capacity a caller reads with, plus one). A regular file smaller than that gets a
  // buffer of its own size (but no less than 4 KiB), so a small file costs no more
  // than it holds.
  TextReader(FileHandle file, std::size_t buffer_size, EndOfFileMark mark = EndOfFileMark::ends_input);

  TextReader(TextReader&&) = default;
  TextReader& operator=(TextReader&&) = default;

  bool is_open() const { return file_.is_open(); }

  // The errno of the read that failed and ended the input, or 0: the input ended at the
  // end of the file (or at a byte 26).
  int error() const { return error_; }

  // One read of `capacity` characters (see Line). The view stays valid until the next
  // read. Returns false at the end of the input: end of file, a byte 26, or a read
  // error. Inline: it runs once for every line of the input.
  bool read_line(std::size_t capacity, Line* line) {
    if (!file_.is_open()) return false;
    if (!input_ended_ && end_ - begin_ < capacity) refill();
    if (!nul_known_) {
      next_nul_ = find_nul(begin_);
      nul_known_ = true;
    }
    const char* base = buffer_.get();
    if (!detail::split_line_before_nul(base + begin_, base + end_, capacity, base + next_nul_, line)) {
      return false;
    }
    line->slack = true;
    begin_ += line->raw_size;
    nul_known_ = next_nul_ >= begin_;
    return true;
  }

  // Block access, for a walk that finds its own line ends: the bytes held past the read
  // position, [held(), held() + held_size()), followed by kPadding zero bytes. They are
  // what the reads would go on with, a byte 26 that ends the input already cut off.
  const char* held() const { return buffer_.get() + begin_; }
  std::size_t held_size() const { return end_ - begin_; }
  // True when nothing follows the bytes held: the input has ended.
  bool input_ended() const { return input_ended_ || !file_.is_open(); }
  // Reads on: the bytes held move to the front of the buffer and the rest of it is
  // filled. Every view into the buffer is stale afterwards.
  void read_more() {
    if (!input_ended()) refill();
  }
  // The most bytes the buffer holds at a time.
  std::size_t buffer_size() const { return buffer_size_; }
  // How many times the buffer has been filled: a view taken at another count is stale.
  std::uint64_t fills() const { return fills_; }
  // Moves the read position on by `size` bytes, at most held_size().
  void skip(std::size_t size) {
    begin_ += size;
    nul_known_ = nul_known_ && next_nul_ >= begin_;
  }
  // Makes the buffer at least `size` bytes, keeping what it holds. A walk that needs a
  // certain reach asks for it once; a reader with that much already allocates nothing.
  void reserve(std::size_t size);

  // Where held() lies in the file: the bytes of the input before it.
  std::uint64_t position() const { return dropped_ + begin_; }

  // Line numbers, for a caller that reports where it found something. Counting starts
  // with this call, which must come before the first read, and costs a count of line
  // feeds over the bytes read; a run that reports nothing never pays it.
  void count_lines() { counting_ = true; }
  // The number, from 1, of the line that holds the byte at `offset` of the file (a line
  // ends with its LF). `offset` must lie in the bytes held or read since the last fill,
  // and never go back from one call to the next.
  std::uint64_t line_number(std::uint64_t offset);

 private:
  // Tops up the buffer so that it holds `capacity` bytes past `begin_`, or the rest of
  // the input. Moves what is held to the front, so views into the buffer become stale.
  void refill();

  // The first NUL byte in [from, end_), or end_. NUL bytes are rare in a log, so one
  // search serves many lines.
  std::size_t find_nul(std::size_t from) const;

  FileHandle file_;
  std::unique_ptr<char[]> buffer_;  // buffer_size_ + kPadding bytes
  std::size_t buffer_size_ = 0;
  std::size_t begin_ = 0;  // next unread byte in the buffer
  std::size_t end_ = 0;    // end of the bytes held
  EndOfFileMark mark_ = EndOfFileMark::ends_input;
  bool input_ended_ = false;  // end of file, a read error, or a byte 26 was met
  int error_ = 0;             // errno of a failed read
  std::size_t next_nul_ = 0;  // the first NUL byte at or after `begin_`, or `end_`,
  bool nul_known_ = false;    // when known: it is looked for only when a read needs it
  std::uint64_t fills_ = 0;
  std::uint64_t dropped_ = 0;     // bytes of the file moved out of the buffer's front
  bool counting_ = false;         // line numbers are asked for
  std::size_t counted_to_ = 0;    // the line feeds in the buffer before it are counted
  std::uint64_t line_feeds_ = 0;  // line feeds of the file before `counted_to_`
};

}  // namespace veltrix
