#include "text/text_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrix {
namespace {

// Byte 26 ends the input of a DOS text file: nothing after it is ever read.
constexpr char kEndOfFileMark = 26;

}  // namespace

TextReader::TextReader(FileHandle file, std::size_t buffer_size, EndOfFileMark mark)
    : file_(std::move(file)),
      // Not zero-filled: only the bytes read are ever looked at.
      buffer_(new char[buffer_size]),
      buffer_size_(buffer_size),
      mark_(mark) {}

std::size_t TextReader::find_nul(std::size_t from) const {
  const void* nul = std::memchr(buffer_.get() + from, '\0', end_ - from);
  return nul == nullptr ? end_
                        : static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.get());
}

void TextReader::refill() {
  std::size_t held = end_ - begin_;
  const bool nul_held = next_nul_ < end_;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    next_nul_ -= begin_;
    begin_ = 0;
    end_ = held;
  }
  const std::size_t searched = end_;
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
  if (!nul_held) next_nul_ = find_nul(searched);
}

}  // namespace veltrix
