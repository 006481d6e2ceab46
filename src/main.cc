// veltrix: run in the board's directory, typically from its nightly event.
#include <unistd.h>

#include "run/run_context.h"

int main() {
  veltrix::Console console;
  console.fd = STDOUT_FILENO;
  veltrix::FailureCode code = veltrix::run_board(".", veltrix::local_run_clock(), console);
  return static_cast<int>(code);
}
