// The whole state of one run. Private to the driver: every other layer is handed only
// the members it works on.
#pragma once

#include <string>

#include "bulletin/bulletin.h"
#include "bulletin/rankings.h"
#include "run/clock.h"
#include "run/console.h"
#include "settings/settings.h"
#include "tally/tally.h"
#include "text/board_dir.h"
#include "text/file_handle.h"
#include "text/text_reader.h"

namespace veltrix {

struct RunContext {
  Console& console;
  RunClock clock{};            // taken once the run holds the board's lock
  BoardDir board;              // the board directory, where every file is found and made

  FileHandle error_log;        // VELTRIX.ERR, appended to
  TextReader activity_log;     // ACTIVITY.LOG
  TextReader config_file;      // VELTRIX.INI
  FileHandle plain_bulletin;   // VELTRIX.BBS
  FileHandle colour_bulletin;  // VELTRIX.SCR
  TallyStore tally;            // VELTRIX.DAT

  Settings settings{};
  BulletinPair bulletins{};  // both screens as the run builds them
  Rankings rankings{};
};

}  // namespace veltrix
