// The console a run reports its progress on.
#pragma once

#include <string>
#include <string_view>

namespace veltrix {

struct Console {
  int fd = -1;          // where the output goes; -1 keeps it all in `output`
  std::string output;   // what has not been written to `fd` yet
};

void console_write(Console& console, std::string_view text);
void console_flush(Console& console);

}  // namespace veltrix
