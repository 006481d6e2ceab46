// One whole run of the program on a board.
#pragma once

#include <string>

#include "run/clock.h"
#include "run/console.h"
#include "run/failure.h"

namespace veltrix {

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
