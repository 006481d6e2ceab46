// The console a run reports on: its progress on standard output, and why a failure
// happened on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrix {

struct Console {
  int fd = -1;                // standard output; -1 keeps it all in `output`
  std::string output;         // what has not been written to `fd` yet
  int error_fd = -1;          // standard error; -1 keeps it all in `errors`
  std::string errors;         // the lines not written to `error_fd`
  bool broken = false;        // a write to `fd` failed (a closed pipe, a full disk): the rest
                              // of the progress is dropped, and the run goes on
  bool at_line_start = true;  // the last character shown was a line end
  bool quiet = false;         // only console_show reaches standard output: a failure, or the
                              // one line that sums up a complete run
};

// Writes what is pending to the console's descriptor. A failed write never stops the run.
void console_flush(Console& console);

// What the console gathers before it writes to its descriptor. A text of half this size
// or more is written as it is, after what is pending, without a copy: that spares
// copying the 34 MB of a run on the default benchmark board.
inline constexpr std::size_t kConsoleBlock = 64 * 1024;

// Writes what is pending, then `text` from the caller's block; console_write's large case.
void console_write_through(Console& console, std::string_view text);

inline void console_write(Console& console, std::string_view text) {
  if (text.empty() || console.quiet) return;
  console.at_line_start = text.back() == '\n';
  if (console.broken) return;
  if (console.fd >= 0 && text.size() >= kConsoleBlock / 2) {
    console_write_through(console, text);
    return;
  }
  console.output.append(text);
  if (console.fd >= 0 && console.output.size() >= kConsoleBlock) console_flush(console);
}

// Writes `text` to standard output however quiet the console is.
void console_show(Console& console, std::string_view text);

// Shows one line on standard error, at once: "veltrix: " and `text`.
void console_error(Console& console, std::string_view text);

}  // namespace veltrix
