// The command line. The board's own call passes no arguments; a sysop at a terminal may
// ask for help, the version, a check or a preview. Nothing here touches a file.
#pragma once

#include <string>

namespace veltrix {

// The exit status of a command line the program does not take.
inline constexpr int kStatusUsage = 64;
// The exit status when what was asked for (a check's report, a preview's screen, the
// help or the version) could not be written to standard output.
inline constexpr int kStatusOutputFailed = 74;

struct CommandLine {
  enum Action { run, help, version, check, preview, wrong } action = run;
  enum Screen { screen_by_terminal, screen_plain, screen_colour } screen = screen_by_terminal;
  bool quiet = false;          // -q: no progress, one line that sums up the run
  std::string complaint;       // wrong: what standard error says, without "veltrix: "
  unsigned wait_minutes = 60;  // --wait: how long a run waits for another that holds the board
};

// Reads the arguments. Only whole option names count: a misspelt or abbreviated one is
// `wrong`. An argument that does not begin with "-" (or a lone "-") is ignored, as the
// board's event line may pass some, unless it is an option's name without its dashes
// ("check"), which is `wrong`: a real run where a sysop meant a look would move the
// stamp. "--" ends the options; an option's name after it is `wrong` for the same reason.
CommandLine read_command_line(int argc, const char* const* argv);

// What --help and --version print.
extern const char* const kUsageText;
std::string version_text();

}  // namespace veltrix
