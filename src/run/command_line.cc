/*
 * Reads the arguments once from left to right, noting requests in flags and settling the action
 * only after the last one, so the order of --help, --check and the like does not matter. A
 * complaint ends the reading at once, so a bad argument wins even over a --help before it. Quiet,
 * the wait and the preview's style go straight into the result, where the last one given holds.
 */
#include "run/command_line.h"

#include <string_view>

namespace veltrix {

// The default of 60 minutes and the statuses 64, 65 and 74 are written out here, so a change to
// those values in the headers needs one in this text too.
const char* const kUsageText =
    "Usage: veltrix [OPTION]...\n"
    "Count the messages left on the board and write its bulletins.\n"
    "\n"
    "Run in the board's directory, typically from its nightly event, without options:\n"
    "reads ACTIVITY.LOG and VELTRIX.INI, counts the messages left in the sessions logged\n"
    "since the previous run, keeps the totals in VELTRIX.DAT and writes the bulletins\n"
    "VELTRIX.BBS and VELTRIX.SCR. A failure is shown, recorded in VELTRIX.ERR and given\n"
    "as the exit status (1 to 7).\n"
    "\n"
    "  --check            read the board as a run would, change no file, and print what\n"
    "                       tonight's run would do and everything that looks wrong\n"
    "  --preview[=STYLE]  make the run in memory, change no file, and print the bulletin\n"
    "                       it would write, in UTF-8: STYLE is plain or colour (or\n"
    "                       color); without it, colour on a terminal and plain\n"
    "                       otherwise\n"
    "  -q, --quiet        no progress on the console: one line that sums up the run,\n"
    "                       or its failure\n"
    "  --wait=MINUTES     wait at most this long for a run in progress to end, then\n"
    "                       give up with status 4 (default 60; 0 does not wait)\n"
    "  -h, --help         show this text and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when all went well; 1 to 7 a run's failure (with --check, the\n"
    "failure the run would meet); 64 a command line it does not take; 65 with --check,\n"
    "when the run would go through but something looks wrong; 74 when the report or\n"
    "the screen asked for could not be written.\n"
    "\n"
    "See veltrix(1) for the nightly run and the exit statuses, and veltrix(5) for the\n"
    "files and the settings.\n";

std::string version_text() {
  return std::string("veltrix ") + VELTRIX_VERSION +
         "\n"
         "Copyright (C) 2026 the veltrix developers.\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

namespace {

// Starts from a fresh CommandLine, so options read before the complaint are dropped, and quiet and
// wait_minutes are back at their defaults.
CommandLine wrong(std::string complaint) {
  CommandLine line;
  line.action = CommandLine::wrong;
  line.complaint = std::move(complaint);
  return line;
}

// A week: a longer wait is a mistake, not a plan.
constexpr unsigned kMostWaitMinutes = 7 * 24 * 60;

bool read_minutes(std::string_view text, unsigned* minutes) {
  // At most five digits keep the value to 99999, so the sum cannot overflow before the limit is
  // tested: 10080 passes, 10081 does not, and 000060 is refused for its length. `minutes` is
  // written only on success.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > kMostWaitMinutes) return false;
  *minutes = value;
  return true;
}

// The option an argument names without its dashes, or after "--": "--check" for
// "check", "--check" or "-check"; else empty.
std::string_view option_named(std::string_view arg) {
  while (arg.starts_with('-')) arg.remove_prefix(1);
  // Only preview has a value cut off: "preview=plain" becomes "preview" and matches, while
  // "check=1" stays whole and matches nothing.
  if (const std::size_t equals = arg.find('='); equals != std::string_view::npos && arg.starts_with("preview")) {
    arg = arg.substr(0, equals);
  }
  // -q and --wait are not in this list, so after "--" they are ignored without a complaint.
  for (std::string_view option : {"--check", "--preview", "--help", "--version", "--quiet"}) {
    if (arg == option.substr(2)) return option;
  }
  return {};
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine line;
  bool asked_help = false, asked_version = false, asked_check = false, asked_preview = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Before "--" this takes the arguments without a dash, after it every argument. An empty one
    // before "--" goes on to the size test below and is skipped there with a lone "-".
    if (options_ended || (arg.size() >= 1 && arg[0] != '-')) {
      const std::string_view option = option_named(arg);
      if (option.empty()) continue;
      return wrong("'" + std::string(arg) + "'" + (options_ended ? " after '--'" : "") +
                   " is not taken as an option, and a run would count the board: did you mean '" +
                   std::string(option) + "'?");
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.size() < 2) continue;
    if (arg == "-h" || arg == "--help") {
      asked_help = true;
    } else if (arg == "-V" || arg == "--version") {
      asked_version = true;
    } else if (arg == "--check") {
      asked_check = true;
    } else if (arg == "--preview") {
      asked_preview = true;
      line.screen = CommandLine::screen_by_terminal;
    } else if (arg == "--preview=plain") {
      asked_preview = true;
      line.screen = CommandLine::screen_plain;
    } else if (arg == "-q" || arg == "--quiet") {
      line.quiet = true;
    } else if (arg == "--preview=colour" || arg == "--preview=color") {
      asked_preview = true;
      line.screen = CommandLine::screen_colour;
    } else if (arg.starts_with("--wait=")) {
      // With nothing after "--wait=" the text is empty and read_minutes refuses it; a bare
      // "--wait" falls through to the unrecognized options.
      if (!read_minutes(arg.substr(7), &line.wait_minutes)) {
        return wrong("invalid argument '" + std::string(arg.substr(7)) +
                     "' for '--wait': a number of minutes, 0 to " + std::to_string(kMostWaitMinutes));
      }
    } else if (arg.starts_with("--preview=")) {
      // The accepted styles were matched above, so this branch must stay below them; an empty
      // style ends here too.
      return wrong("invalid argument '" + std::string(arg.substr(10)) + "' for '--preview': plain or colour");
    } else {
      return wrong("unrecognized option '" + std::string(arg) + "'");
    }
  }
  // Help comes first, then the version, so "--help --check --preview" shows the help and the clash
  // is not reported. With none of the four asked for, the action stays run.
  if (asked_help) {
    line.action = CommandLine::help;
  } else if (asked_version) {
    line.action = CommandLine::version;
  } else if (asked_check && asked_preview) {
    return wrong("--check and --preview cannot be given together");
  } else if (asked_check) {
    line.action = CommandLine::check;
  } else if (asked_preview) {
    line.action = CommandLine::preview;
  }
  return line;
}

}  // namespace veltrix
