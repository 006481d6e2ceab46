// The whole state of one run, handed down by reference to every step.
#pragma once

#include <string>
#include <string_view>

#include "bulletin/bulletin.h"
#include "bulletin/rankings.h"
#include "run/banner.h"
#include "log/activity_scan.h"
#include "run/clock.h"
#include "run/console.h"
#include "run/failure.h"
#include "settings/settings.h"
#include "tally/tally.h"
#include "text/text_reader.h"
#include "text/text_writer.h"

namespace veltrix {

struct RunContext {
  std::string board_dir;  // where the board's files are found and made
  Console& console;
  RunClock clock;

  TextWriter error_log{};     // VELTRIX.ERR, appended to
  TextReader activity_log{};  // ACTIVITY.LOG
  TextReader config_file{};   // VELTRIX.INI
  BulletinPair bulletins{};   // VELTRIX.BBS and VELTRIX.SCR
  TallyFile tally_file{};     // VELTRIX.DAT

  Settings settings{};
  LastRunStamp stamp{};
  Rankings rankings{};
  SessionQueue session_queue{};  // headers held back by the log walk (see SessionQueue)
};

// Ways to run the same run differently, for tests and benchmarks; the output is the same.
struct RunOptions {
  bool tally_index = true;  // false: every look-up reads the tally line by line
};

// Performs one whole run on the board in `board_dir`, with the date and time of `clock`
// and its progress on `console`. Returns how the run ended; a failure has been reported
// on the console and in VELTRIX.ERR, and every file has been closed.
FailureCode run_board(const std::string& board_dir, const RunClock& clock, Console& console,
                      const RunOptions& options = {});

}  // namespace veltrix
