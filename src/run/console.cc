/*
 * Writes progress out in the order it came, and sets `broken` for good at the first failed write,
 * so later text is dropped and not tried again.
 */
#include "run/console.h"

#include "base/files.h"

namespace veltrix {

void console_flush(Console& console) {
  if (console.fd < 0 || console.broken) return;
  if (!write_all(console.fd, console.output.data(), console.output.size())) console.broken = true;
  console.output.clear();
}

void console_write_through(Console& console, std::string_view text) {
  // Pending text goes first, or this block would overtake it; that flush may itself break the
  // console.
  if (!console.output.empty()) console_flush(console);
  if (console.broken) return;
  if (!write_all(console.fd, text.data(), text.size())) console.broken = true;
}

void console_show(Console& console, std::string_view text) {
  const bool quiet = console.quiet;
  // console_write drops text while quiet is set, so it is lifted for this one call.
  console.quiet = false;
  console_write(console, text);
  console.quiet = quiet;
}

void console_error(Console& console, std::string_view text) {
  std::string line = "veltrix: ";
  line.append(text);
  line += '\n';
  if (console.error_fd < 0) {
    console.errors += line;
    return;
  }
  // The progress shown so far comes first, so the two streams read in order on a terminal.
  console_flush(console);
  (void)write_all(console.error_fd, line.data(), line.size());
}

}  // namespace veltrix
