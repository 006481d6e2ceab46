// The console a run reports its progress on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrix {

struct Console {
  int fd = -1;          // where the output goes; -1 keeps it all in `output`
  std::string output;   // what has not been written to `fd` yet
};

// Writes what is pending to the console's descriptor.
void console_flush(Console& console);

// Inline: a run prints a dot for every session header of the log.
inline void console_write(Console& console, std::string_view text) {
  constexpr std::size_t kFlushSize = 64 * 1024;
  console.output.append(text);
  if (console.fd >= 0 && console.output.size() >= kFlushSize) console_flush(console);
}

}  // namespace veltrix
