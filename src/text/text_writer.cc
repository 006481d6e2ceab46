/*
 * Text gathers in `pending` and goes to the descriptor once 64 KiB or more have collected, the
 * rest at close; a writer without a descriptor drops what it is given. A failed write only sets a
 * flag, which close_writer turns into its result.
 */
#include "text/text_writer.h"

#include <unistd.h>

#include "text/files.h"

namespace veltrix {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

void flush(TextWriter& w) {
  if (w.fd >= 0 && !w.pending.empty()) {
    if (!write_all(w.fd, w.pending.data(), w.pending.size())) w.failed = true;
  }
  // Cleared after a failed write too: the lost bytes are not tried again, and `pending` cannot
  // grow without end.
  w.pending.clear();
}

}  // namespace

void append_text_mode(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    out.append(text.substr(start, lf - start));
    out.append("\r\n");
    start = lf + 1;
  }
  out.append(text.substr(start));
}

void open_writer(TextWriter& writer, int fd) {
  writer.fd = fd;
  writer.pending.clear();
  writer.failed = false;
}

void write_text(TextWriter& w, std::string_view text) {
  if (w.fd < 0) return;
  append_text_mode(w.pending, text);
  if (w.pending.size() >= kFlushSize) flush(w);
}

void write_repeated(TextWriter& w, char c, std::size_t size) {
  if (w.fd < 0) return;
  w.pending.append(size, c);
  if (w.pending.size() >= kFlushSize) flush(w);
}

bool close_writer(TextWriter& w) {
  if (w.fd < 0) return true;
  flush(w);
  if (::close(w.fd) != 0) w.failed = true;
  w.fd = -1;
  return !w.failed;
}

}  // namespace veltrix
