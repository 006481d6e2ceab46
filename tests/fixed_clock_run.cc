// veltrix-fixed-clock-run DIR: one whole run of the board in DIR, as the program makes it,
// but at a fixed moment (Saturday, 15 June 2030, 04:30:00) rather than the machine's, so
// that the runs of one board by builds for different processors can be compared byte
// for byte: its files, its console on standard output and its exit status.
#include <unistd.h>

#include <cstdio>

#include "run/clock.h"
#include "run/run.h"

int main(int argc, char** argv) {
  using namespace veltrix;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 64;
  }
  Console console;
  console.fd = STDOUT_FILENO;
  console.error_fd = STDERR_FILENO;
  const FailureCode code = run_board(argv[1], make_run_clock(2030, 6, 15, 6, 4, 30, 0), console);
  console_flush(console);
  return static_cast<int>(code);
}
