#include "text/text_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrix {
namespace {

// Byte 26 ends the input of a DOS text file: nothing after it is ever read.
constexpr char kEndOfFileMark = 26;

}  // namespace

std::size_t find_nul(const TextReader& r, std::size_t from) {
  const void* nul = std::memchr(r.buffer.get() + from, '\0', r.end - from);
  return nul == nullptr ? r.end : static_cast<std::size_t>(static_cast<const char*>(nul) - r.buffer.get());
}

void refill(TextReader& r) {
  std::size_t held = r.end - r.begin;
  const bool nul_held = r.next_nul < r.end;
  if (r.begin > 0) {
    std::memmove(r.buffer.get(), r.buffer.get() + r.begin, held);
    r.next_nul -= r.begin;
    r.begin = 0;
    r.end = held;
  }
  const std::size_t searched = r.end;
  while (!r.input_ended && r.end < r.buffer_size) {
    ssize_t n = ::read(r.fd, r.buffer.get() + r.end, r.buffer_size - r.end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.input_ended = true;
      break;
    }
    char* fresh = r.buffer.get() + r.end;
    char* mark = static_cast<char*>(std::memchr(fresh, kEndOfFileMark, static_cast<std::size_t>(n)));
    if (mark != nullptr) {
      r.end = static_cast<std::size_t>(mark - r.buffer.get());
      r.input_ended = true;
      break;
    }
    r.end += static_cast<std::size_t>(n);
  }
  if (!nul_held) r.next_nul = find_nul(r, searched);
}

void open_reader(TextReader& reader, int fd, std::size_t buffer_size) {
  reader.fd = fd;
  reader.buffer = std::make_unique<char[]>(buffer_size);
  reader.buffer_size = buffer_size;
  reader.begin = reader.end = reader.next_nul = 0;
  reader.input_ended = false;
}

void close_reader(TextReader& reader) {
  if (reader.fd >= 0) ::close(reader.fd);
  reader.fd = -1;
  reader.buffer.reset();
  reader.buffer_size = reader.begin = reader.end = 0;
}

}  // namespace veltrix
