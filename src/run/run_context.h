// The whole state of one run. Private to the driver: every other layer is handed only
// the members it works on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bulletin/bulletin.h"
#include "bulletin/rankings.h"
#include "commit/journal.h"
#include "run/board_periods.h"
#include "run/check.h"
#include "run/clock.h"
#include "run/console.h"
#include "settings/settings.h"
#include "tally/tally.h"
#include "text/board_dir.h"
#include "text/file_handle.h"
#include "text/text_reader.h"

namespace veltrix {

// How a run ends: with its commit, or, changing nothing, with a report of what it found
// or the screen it would write.
enum class RunMode { commit, check, preview };

struct RunContext {
  explicit RunContext(Console& run_console, RunMode run_mode = RunMode::commit,
                      CheckReport* report = nullptr)
      : console(run_console), mode(run_mode), check(report) {}

  Console& console;
  RunMode mode = RunMode::commit;
  CheckReport* check = nullptr;       // the check's report, with RunMode::check
  std::vector<RestoredFile> restored; // a run that changes nothing: the files as a
                                      // rollback from the journal will leave them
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

  // What the run counted, for the line that sums up a quiet run.
  struct Counted {
    std::uint64_t sessions = 0;  // headers that counted
    std::uint64_t messages = 0;
    std::uint64_t users_added = 0;
    std::optional<UpdatedUsers> updated;  // kept only on a quiet console
  } counted;

  // What a run that is no check finds wrong on the way, told on standard error as it
  // ends: the settings' and the tally's findings, and the headers it passed over.
  std::vector<Finding> warnings;
  VerdictCounts passed_over{};

  Settings settings{};
  BulletinPair bulletins{};  // both screens as the run builds them
  Rankings rankings{};
  BoardPeriods periods;      // what VELTRIX.CFG asks for: none without it
};

}  // namespace veltrix
