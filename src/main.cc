// veltrix: run in the board's directory, typically from its nightly event.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "run/run.h"

namespace {

constexpr const char* kUsage =
    "usage: veltrix\n"
    "\n"
    "Run in the board's directory. Reads ACTIVITY.LOG and VELTRIX.INI, counts the\n"
    "messages left in the sessions logged since the previous run, keeps the totals in\n"
    "VELTRIX.DAT, and writes the bulletins VELTRIX.BBS and VELTRIX.SCR. Failures are\n"
    "shown here, recorded in VELTRIX.ERR and given as the exit status (1 to 7).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "See veltrix(1) for the nightly run and the exit statuses, and veltrix(5) for\n"
    "the files and the settings.\n";

}  // namespace

int main(int argc, char** argv) {
  // Only these two are options; the board's own call passes no arguments, and any other
  // argument is ignored.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("veltrix %s\n", VELTRIX_VERSION);
      return 0;
    }
  }
  // A closed pipe on standard output (`veltrix | head`) must not end the run: the write
  // fails instead, and the console drops the rest of its progress.
  std::signal(SIGPIPE, SIG_IGN);
  veltrix::Console console;
  console.fd = STDOUT_FILENO;
  console.error_fd = STDERR_FILENO;
  veltrix::FailureCode code = veltrix::run_board(".", veltrix::ClockSource(veltrix::local_run_clock), console);
  return static_cast<int>(code);
}
