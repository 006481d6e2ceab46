// veltrix: run in the board's directory, typically from its nightly event.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "run/command_line.h"
#include "run/run.h"
#include "text/files.h"

int main(int argc, char** argv) {
  using namespace veltrix;
  const CommandLine line = read_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::wrong:
      std::fprintf(stderr, "veltrix: %s\nTry 'veltrix --help' for more information.\n",
                   line.complaint.c_str());
      return kStatusUsage;
    case CommandLine::help:
      return std::fputs(kUsageText, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::version: {
      const std::string text = version_text();
      return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    case CommandLine::run:
    case CommandLine::check:
    case CommandLine::preview:
      break;
  }
  // A closed pipe on standard output (`veltrix | head`) must not end the run: the write
  // fails instead, and the console drops the rest of its progress.
  std::signal(SIGPIPE, SIG_IGN);
  const ClockSource clock(local_run_clock);
  Console console;
  console.error_fd = STDERR_FILENO;
  RunOptions options;
  options.lock_wait = std::chrono::minutes(line.wait_minutes);

  if (line.action == CommandLine::check) {
    const CheckResult result = check_board(".", clock, options);
    (void)write_all(STDOUT_FILENO, result.report.data(), result.report.size());
    (void)write_all(STDERR_FILENO, result.errors.data(), result.errors.size());
    return result.status;
  }
  if (line.action == CommandLine::preview) {
    // The run's own lines go to standard error, so that standard output is the screen.
    console.fd = STDERR_FILENO;
    const bool colour = line.screen == CommandLine::screen_colour ||
                        (line.screen == CommandLine::screen_by_terminal && ::isatty(STDOUT_FILENO));
    std::string screen;
    const FailureCode code = preview_board(".", clock, console,
                                           colour ? PreviewStyle::colour : PreviewStyle::plain, &screen, options);
    if (!write_all(STDOUT_FILENO, screen.data(), screen.size())) {
      console_error(console, "standard output: cannot write the preview");
      return code == FailureCode::complete ? 1 : static_cast<int>(code);
    }
    return static_cast<int>(code);
  }
  console.fd = STDOUT_FILENO;
  return static_cast<int>(run_board(".", clock, console, options));
}
