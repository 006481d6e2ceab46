// veltrix: run in the board's directory, typically from its nightly event.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/files.h"
#include "run/command_line.h"
#include "run/run.h"

namespace {

// Writes what was asked for to standard output: 0, or 74 with why on standard error.
int show(std::string_view text, const char* what) {
  if (veltrix::write_all(STDOUT_FILENO, text.data(), text.size())) return 0;
  std::fprintf(stderr, "veltrix: standard output: cannot write %s: %s\n", what, std::strerror(errno));
  return veltrix::kStatusOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrix;
  const CommandLine line = read_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::wrong:
      std::fprintf(stderr, "veltrix: %s\nTry 'veltrix --help' for more information.\n", line.complaint.c_str());
      return kStatusUsage;
    case CommandLine::help: return show(kUsageText, "the help");
    case CommandLine::version: return show(version_text(), "the version");
    case CommandLine::run:
    case CommandLine::check:
    case CommandLine::preview: break;
  }
  // A closed pipe on standard output (`veltrix | head`) must not end the run: the write
  // fails instead, and the console drops the rest of its progress.
  std::signal(SIGPIPE, SIG_IGN);
  const ClockSource clock(local_run_clock);
  Console console;
  console.error_fd = STDERR_FILENO;
  console.quiet = line.quiet;
  RunOptions options;
  options.lock_wait = std::chrono::minutes(line.wait_minutes);

  if (line.action == CommandLine::check) {
    const CheckResult result = check_board(".", clock, options);
    (void)write_all(STDERR_FILENO, result.errors.data(), result.errors.size());
    // A report that is lost must not read as a board with nothing wrong.
    const int shown = show(result.report, "the report");
    return shown != 0 ? shown : result.status;
  }
  if (line.action == CommandLine::preview) {
    // The run's own lines go to standard error, so that standard output is the screen.
    console.fd = STDERR_FILENO;
    const bool colour = line.screen == CommandLine::screen_colour ||
                        (line.screen == CommandLine::screen_by_terminal && ::isatty(STDOUT_FILENO));
    std::string screen;
    const FailureCode code =
        preview_board(".", clock, console, colour ? PreviewStyle::colour : PreviewStyle::plain, &screen, options);
    console_flush(console);
    const int shown = show(screen, "the preview");
    return shown != 0 ? shown : static_cast<int>(code);
  }
  console.fd = STDOUT_FILENO;
  return static_cast<int>(run_board(".", clock, console, options));
}
