// One whole run of the program on a board.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "run/clock.h"
#include "run/console.h"
#include "run/failure.h"

namespace veltrix {

// Ways to run the same run differently, for tests and benchmarks; the output is the same.
struct RunOptions {
  bool tally_index = true;  // false: every look-up reads the tally line by line
  // How long a run waits for another that holds the board (--wait): then it gives up
  // with failure 4. A run that changes nothing never waits.
  std::chrono::milliseconds lock_wait = std::chrono::minutes(60);
};

// Gives the run's date and time; called once, when the run holds the board's lock, so a
// copy that waited for another counts only what that one left.
using ClockSource = std::function<RunClock()>;

// Performs one whole run on the board in `board_dir`, with the date and time `clock`
// gives and its progress on `console`. Run by root in a board directory of another
// user's, the process takes that user's ids for good before it opens a file of the board;
// check_board and preview_board do the same. Returns how the run ended; a failure has been
// reported on the console, on standard error and in VELTRIX.ERR, and every file has been
// closed.
FailureCode run_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                      const RunOptions& options = {});

// The same, with a fixed date and time.
inline FailureCode run_board(const std::string& board_dir, const RunClock& clock, Console& console,
                             const RunOptions& options = {}) {
  return run_board(board_dir, ClockSource([clock] { return clock; }), console, options);
}

// What `veltrix --check` prints, and its exit status.
struct CheckResult {
  int status = 0;      // the run's failure code, else 65 where something looks wrong, else 0
  std::string report;  // one finding a line, "FILE:LINE: finding"
  std::string errors;  // for standard error: why the run would fail, "veltrix: FILE: why"
};

// Makes the whole run on the board in memory, changing and creating no file, and says
// what it would do and everything that looks wrong on the way.
CheckResult check_board(const std::string& board_dir, const ClockSource& clock, const RunOptions& options = {});

enum class PreviewStyle { plain, colour };

// Makes the whole run on the board in memory, changing and creating no file, with its
// progress on `console`, and appends the bulletin it would write to `screen`, converted
// from code page 437 to UTF-8 with LF line ends. A failure is shown as a run shows it,
// but recorded nowhere.
FailureCode preview_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                          PreviewStyle style, std::string* screen, const RunOptions& options = {});

}  // namespace veltrix
