// What VELTRIX.CFG asks of a run: names left out of the rankings, and the periods'
// tallies and bulletins beside the all-time ones. Without the file a run has none of it
// and makes no file of it.
#pragma once

#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/period_names.h"
#include "bulletin/bulletin.h"
#include "bulletin/left_out.h"
#include "commit/journal.h"
#include "run/failure.h"
#include "settings/board_config.h"
#include "tally/period_tally.h"

namespace veltrix {

struct RunContext;

// The files of one kind of period, in their order: its tally, then the current period's
// bulletin pair, then the pair of the one before.
struct PeriodFiles {
  static constexpr std::size_t kCount = kPeriodFileCount;
  PeriodKind kind = PeriodKind::month;
  const char* names[kCount] = {};
  FileHandle files[kCount];
  std::string old_bytes[kCount];  // each file as the run found it
  PeriodFile read;                // the tally as it was
  PeriodTable tables[2];          // as the run leaves them: current, the one before
  std::string new_bytes[kCount];  // what the run leaves in each file
};

struct BoardPeriods {
  BoardConfig config;
  LeftOutNames left_out;
  std::vector<PeriodFiles> kinds;  // month, then year, as asked for
  PeriodRecorder recorder;

  bool any() const { return !kinds.empty(); }
  // The rankings' names to pass by, or null.
  const LeftOutNames* names_left_out() const { return left_out.names.empty() ? nullptr : &left_out; }
};

// A failure to report, or `complete`.
struct PeriodFailure {
  FailureCode code = FailureCode::complete;
  std::string reason;  // "FILE: why"
};

// Reads VELTRIX.CFG, when there is one, and opens and reads the files of its periods.
// What it finds goes to the run's reporter.
PeriodFailure open_board_periods(RunContext& context);

// After the rankings: the periods' tables and bulletins.
void build_period_files(RunContext& context);

// What a check says of the periods' tables the run writes, and of the names left out that
// no user of the tally has.
std::vector<Finding> period_findings(const RunContext& context);

// The periods' files for the run's commit, their old bytes as the run read them at its
// start (it holds the board's lock), each one piece in `pieces`.
void period_commit_files(RunContext& context, std::vector<FilePiece>& pieces, std::vector<CommitFile>& files);

// Closes the periods' files after the commit; a close that fails is only told.
void close_period_files(RunContext& context);

// The period bulletins, for a preview: the plain or the colour one of each, in order.
std::vector<const std::string*> period_screens(const RunContext& context, bool colour);

}  // namespace veltrix
