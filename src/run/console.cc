#include "run/console.h"

#include "text/files.h"

namespace veltrix {

void console_flush(Console& console) {
  if (console.fd < 0) return;
  // Nothing can be done about a console that will not take the output.
  (void)write_all(console.fd, console.output.data(), console.output.size());
  console.output.clear();
}

}  // namespace veltrix
