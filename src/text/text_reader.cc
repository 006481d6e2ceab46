#include "text/text_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrix {
namespace {

// Byte 26 ends the input of a DOS text file: nothing after it is ever read.
constexpr char kEndOfFileMark = 26;

// The smallest buffer a small file gets: one page, whatever the file's size.
constexpr std::size_t kSmallestBuffer = 4096;

// The buffer for `file`: no larger than a regular file needs. A file that grows while it
// is read is still read whole, in more blocks.
std::size_t buffer_for(const FileHandle& file, std::size_t requested) {
  struct stat st;
  if (!file.is_open() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return requested;
  // In 64 bits: a log past 4 GiB is no small file on a 32-bit processor either.
  const std::uint64_t needed = static_cast<std::uint64_t>(st.st_size) + 1;
  const std::uint64_t fitted = needed < kSmallestBuffer ? kSmallestBuffer : needed;
  return fitted < requested ? static_cast<std::size_t>(fitted) : requested;
}

}  // namespace

TextReader::TextReader(FileHandle file, std::size_t buffer_size, EndOfFileMark mark)
    : file_(std::move(file)), buffer_size_(buffer_for(file_, buffer_size)), mark_(mark) {
  // Not zero-filled: only the bytes read are ever looked at, and the padding after them.
  buffer_.reset(new char[buffer_size_ + kPadding]);
  std::memset(buffer_.get(), 0, kPadding);
}

std::uint64_t TextReader::line_number(std::uint64_t offset) {
  const std::size_t to = static_cast<std::size_t>(offset - dropped_);
  if (to > counted_to_) {
    const char* p = buffer_.get() + counted_to_;
    const char* end = buffer_.get() + to;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++line_feeds_;
      ++p;
    }
    counted_to_ = to;
  }
  return line_feeds_ + 1;
}

void TextReader::reserve(std::size_t size) {
  if (!file_.is_open() || size <= buffer_size_) return;
  std::unique_ptr<char[]> bigger(new char[size + kPadding]);
  const std::size_t held = end_ - begin_;
  if (counting_) {
    (void)line_number(position());
    counted_to_ = 0;
  }
  dropped_ += begin_;
  std::memcpy(bigger.get(), buffer_.get() + begin_, held + kPadding);
  buffer_ = std::move(bigger);
  if (nul_known_) next_nul_ -= begin_;
  begin_ = 0;
  end_ = held;
  buffer_size_ = size;
  ++fills_;
}

std::size_t TextReader::find_nul(std::size_t from) const {
  const void* nul = std::memchr(buffer_.get() + from, '\0', end_ - from);
  return nul == nullptr ? end_ : static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.get());
}

void TextReader::refill() {
  std::size_t held = end_ - begin_;
  // A NUL already found among the bytes held stays found; else the new bytes may hold one.
  nul_known_ = nul_known_ && next_nul_ < end_;
  if (begin_ > 0) {
    if (counting_) {
      (void)line_number(position());
      counted_to_ = 0;
    }
    dropped_ += begin_;
    std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    if (nul_known_) next_nul_ -= begin_;
    begin_ = 0;
    end_ = held;
  }
  while (!input_ended_ && end_ < buffer_size_) {
    ssize_t n = ::read(file_.get(), buffer_.get() + end_, buffer_size_ - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error_ = errno;
      input_ended_ = true;
      break;
    }
    char* fresh = buffer_.get() + end_;
    char* mark = mark_ == EndOfFileMark::ordinary
                     ? nullptr
                     : static_cast<char*>(std::memchr(fresh, kEndOfFileMark, static_cast<std::size_t>(n)));
    if (mark != nullptr) {
      end_ = static_cast<std::size_t>(mark - buffer_.get());
      input_ended_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(n);
  }
  std::memset(buffer_.get() + end_, 0, kPadding);
  ++fills_;
}

}  // namespace veltrix
