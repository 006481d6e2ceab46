// The two sides on which a run differs by how it was asked for: how it takes the board's
// files (the nightly run changes them and commits; --check and --preview only look), and
// where it tells what it meets (the console and standard error, or a check's report).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/board_dir.h"
#include "base/file_handle.h"
#include "base/finding.h"
#include "commit/journal.h"
#include "run/board_access.h"
#include "run/failure.h"
#include "settings/board_config.h"
#include "tally/tally.h"

namespace veltrix {

struct RunContext;
struct RunOptions;
struct LogScan;
struct HeaderRules;
class TextReader;

// The board's files as the run takes them.
class BoardFiles {
 public:
  virtual ~BoardFiles() = default;

  // The board's lock: held for the run, or shared where it can be.
  virtual LockResult lock(RunContext& context, const RunOptions& options) = 0;
  // VELTRIX.ERR, where a failure is recorded.
  virtual bool open_error_log(RunContext& context, OpenFailure* failure) = 0;
  // What a killed run left half-committed: put back, or read as the rollback will leave
  // it. Returns the failure already reported, or complete.
  virtual FailureCode recover(RunContext& context) = 0;
  // A file the run writes (a bulletin, a period's file): opened for writing but not
  // emptied, so that a run that fails leaves it as it was.
  virtual bool open_output(RunContext& context, const char* name, FileHandle* file, OpenFailure* failure) = 0;
  // What `name` holds for this run where it is not what the file holds now (the bytes a
  // rollback from the journal will put back), or null.
  virtual const std::string* bytes_for(const RunContext& context, const char* name) const = 0;
  // Whether the commit's journal could be made.
  virtual bool journal_possible(const RunContext& context, JournalFailure* failure) = 0;
  virtual TallyOptions tally_options(const RunContext& context, const RunOptions& options) const = 0;
  // An empty tally's first stamp, reaching the disk at once where the run changes files.
  virtual bool settle_first_stamp(RunContext& context, std::string* reason) = 0;
  // Records a failure, `message`, in VELTRIX.ERR where the run changes files.
  virtual void record_failure(RunContext& context, std::string_view message) = 0;
  // The run's files onto the disk. Returns the failure already reported, or complete.
  virtual FailureCode finish(RunContext& context) = 0;
};

// Where the run tells what it meets.
class RunReporter {
 public:
  virtual ~RunReporter() = default;

  // A finding of the board's files: a run keeps what is wrong, to tell as it ends.
  virtual void found(RunContext& context, const Finding& finding) = 0;
  void found(RunContext& context, const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) found(context, finding);
  }
  // What only a report of findings says: how to mend what it found.
  virtual void advise(RunContext& context, const Finding& advice) = 0;
  // Something met on the way that a run tells at once on standard error as `line`, and a
  // report holds as `finding`.
  virtual void note(RunContext& context, const Finding& finding, std::string_view line) = 0;
  // The failure that ends the run; `recorded` where VELTRIX.ERR is open to record it.
  virtual void failed(RunContext& context, FailureCode code, std::string_view reason, bool recorded) = 0;
  // VELTRIX.CFG as read.
  virtual void config_read(RunContext& context, const BoardConfig& config) = 0;
  // ACTIVITY.LOG opened, before it is read.
  virtual void log_opened(TextReader& log) = 0;
  // The walk over the log, every counted session recorded in the tally.
  virtual void walk(RunContext& context, LogScan& scan, const HeaderRules& rules) = 0;
  // After the walk reached the end of the log.
  virtual void log_walked(RunContext& context) = 0;
  // After the periods' tables and bulletins are built.
  virtual void periods_built(RunContext& context) = 0;
  // The run has ended with `code`, reported already where it is a failure.
  virtual void ended(RunContext& context, FailureCode code) = 0;
};

}  // namespace veltrix
