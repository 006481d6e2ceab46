// The state of one run: the board's open files and what the run builds from them.
// Private to the driver (run.cc, and board_periods.cc for VELTRIX.CFG's files): every
// other layer is handed only the members it works on, and how the run takes the files
// and tells what it meets is in `files` and `reporter`.
#pragma once

#include <string>

#include "base/board_dir.h"
#include "base/file_handle.h"
#include "bulletin/bulletin.h"
#include "run/board_periods.h"
#include "run/clock.h"
#include "run/console.h"
#include "run/reasons.h"
#include "run/run_modes.h"
#include "settings/settings.h"
#include "tally/tally.h"
#include "text/text_reader.h"

namespace veltrix {

struct RunContext {
  RunContext(Console& run_console, BoardFiles& board_files, RunReporter& run_reporter)
      : console(run_console), files(board_files), reporter(run_reporter) {}

  Console& console;
  BoardFiles& files;           // changed and committed, or only looked at
  RunReporter& reporter;       // the console, or a check's report
  RunClock clock{};            // taken once the run holds the board's lock
  BoardDir board;              // the board directory, where every file is found and made
  std::string board_path;      // its absolute path, for messages
  FileHandle lock;             // VELTRIX.LCK, held to the end of the run
  FileHandle error_log;        // VELTRIX.ERR, appended to
  TextReader activity_log;     // ACTIVITY.LOG
  TextReader config_file;      // VELTRIX.INI
  FileHandle plain_bulletin;   // VELTRIX.BBS
  FileHandle colour_bulletin;  // VELTRIX.SCR
  TallyStore tally;            // VELTRIX.DAT

  Settings settings{};
  BulletinPair bulletins{};  // both screens as the run builds them
  BoardPeriods periods;      // what VELTRIX.CFG asks for: none without it
};

// Why a file of the run's board could not be opened.
inline std::string why_not_opened(const RunContext& context, const char* file, const OpenFailure& failure) {
  return why_not_opened(context.board, context.board_path, file, failure);
}

}  // namespace veltrix
