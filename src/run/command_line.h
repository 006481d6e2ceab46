// The command line. The board's own call passes no arguments; a sysop at a terminal may
// ask for help, the version, a check or a preview. Nothing here touches a file.
#pragma once

#include <string>

namespace veltrix {

// The exit status of a command line the program does not take.
inline constexpr int kStatusUsage = 64;

struct CommandLine {
  enum Action { run, help, version, check, preview, wrong } action = run;
  enum Screen { screen_by_terminal, screen_plain, screen_colour } screen = screen_by_terminal;
  std::string complaint;  // wrong: what standard error says, without "veltrix: "
  unsigned wait_minutes = 60;  // --wait: how long a run waits for another that holds the board
};

// Reads the arguments. Only whole option names count: a misspelt or abbreviated one is
// `wrong`. An argument that does not begin with "-" (or a lone "-") is ignored, as the
// board's event line may pass some; "--" ends the options.
CommandLine read_command_line(int argc, const char* const* argv);

// What --help and --version print.
extern const char* const kUsageText;
std::string version_text();

}  // namespace veltrix
