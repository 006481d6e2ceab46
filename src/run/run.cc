#include "run/run.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commit/journal.h"
#include "log/activity_scan.h"
#include "run/banner.h"
#include "run/header_rules.h"
#include "run/run_context.h"
#include "tally/user_line.h"
#include "text/files.h"
#include "text/text_mode.h"

namespace veltrix {
namespace {

// The log is read 128 KiB at a time: a block still in the processor's cache when the walk
// looks at it, and few pages to fault in for a small log (a board of 10k sessions ran in
// 5.0 ms against 6.0 ms with 1 MiB, median of 41; the default board the same).
constexpr std::size_t kLogBufferSize = std::size_t{128} << 10;
constexpr std::size_t kConfigBufferSize = 4096;

// "NAME: what: why", for standard error.
std::string why(std::string_view file, std::string_view what, int error) {
  std::string text(file);
  text += ": ";
  text += what;
  if (error != 0) {
    text += ": ";
    text += std::strerror(error);
  }
  return text;
}

std::string why_not_opened(const char* file, const OpenFailure& failure) {
  if (failure.foreign_link) {
    return why(file, "refusing a symbolic link of another user's in a board directory others can write", 0);
  }
  return why(file, "cannot open", failure.error);
}

// Shows the failure on the console (on a line of its own) and on standard error, and
// records it in the error log. Every file closes as the context goes; no commit is made
// on this path, so the board's files keep what they held.
FailureCode report_failure(RunContext& context, FailureCode code, std::string_view reason) {
  const std::string_view message = failure_message(code);
  if (!context.console.at_line_start) console_write(context.console, "\n");
  console_write(context.console, message);
  console_write(context.console, "\n");
  console_error(context.console, reason);
  std::string record;
  append_text_mode(record, context.clock.error_date);
  append_text_mode(record, "\n");
  append_text_mode(record, message);
  append_text_mode(record, "\n");
  if (!write_all(context.error_log.get(), record.data(), record.size())) {
    console_error(context.console, why("VELTRIX.ERR", "cannot record the failure", errno));
  }
  console_flush(context.console);
  return code;
}

std::string why_tally(TallyOpenResult result, int error) {
  switch (result) {
    case TallyOpenResult::opened: break;
    case TallyOpenResult::cannot_examine: return why(kTallyName, "cannot tell whether it exists", error);
    case TallyOpenResult::cannot_create: return why(kTallyName, "cannot create", error);
    case TallyOpenResult::cannot_open: return why(kTallyName, "cannot open for update", error);
    case TallyOpenResult::foreign_link:
      return why_not_opened(kTallyName, OpenFailure{ELOOP, true});
    case TallyOpenResult::cannot_read: return why(kTallyName, "cannot read", error);
    case TallyOpenResult::no_stamp:
      return why(kTallyName, "its first line is not a stamp of 14 digits; refusing to change it", 0);
  }
  return why(kTallyName, "cannot open", error);
}

std::string why_commit(const JournalFailure& failure, CommitResult result) {
  std::string text = why(failure.file, failure.step, failure.error);
  if (result == CommitResult::journal_kept) {
    text += "; the rollback failed too, and VELTRIX.JNL is kept for the next run to restore";
  }
  return text;
}

// Takes the board's lock: a second copy started meanwhile (a nightly event and a sysop
// by hand) waits here until the first has ended. The lock goes with the file's closing,
// or with the process.
void lock_board(RunContext& context) {
  while (::flock(context.error_log.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    console_error(context.console,
                  why("VELTRIX.ERR", "cannot lock the board; going on without the lock", errno));
    return;
  }
}

// Puts back what a killed run left half-committed, before anything is read.
FailureCode recover(RunContext& context) {
  JournalFailure failure;
  const RecoveryResult result = recover_journal(context.board, &failure);
  if (result == RecoveryResult::refused) {
    return report_failure(context, FailureCode::tally_unavailable,
                          why(failure.file, failure.step, failure.error));
  }
  if (result == RecoveryResult::restored) {
    console_error(context.console,
                  "VELTRIX.JNL: a run that did not complete was rolled back; its sessions count now");
  }
  if (::unlinkat(context.board.dir.get(), kNewTallyName, 0) != 0 && errno != ENOENT) {
    console_error(context.console, why(kNewTallyName, "cannot remove this leftover", errno));
  }
  return FailureCode::complete;
}

// Commits a first stamp that an empty tally was given, at once.
bool commit_first_stamp(RunContext& context, std::string* reason) {
  const CommitFile file{kTallyName, context.tally.file.get(), context.tally.on_disk,
                        tally_bytes(context.tally)};
  JournalFailure failure;
  const CommitResult result = commit_files(context.board, {&file, 1}, &failure);
  if (result == CommitResult::rolled_back || result == CommitResult::journal_kept) {
    *reason = why_commit(failure, result);
    return false;
  }
  if (result == CommitResult::committed_unsynced) console_error(context.console, why_commit(failure, result));
  tally_committed(context.tally);
  return true;
}

// The files in their order, the tally, then the settings. Returns the failure already
// reported, or complete.
FailureCode open_board(RunContext& context, const RunOptions& options) {
  OpenFailure failure;
  FileHandle file = open_board_file(context.board, "ACTIVITY.LOG", OpenMode::read, &failure);
  if (!file.is_open()) {
    return report_failure(context, FailureCode::log_missing, why_not_opened("ACTIVITY.LOG", failure));
  }
  // In the log a byte 26 is line noise, not its end: the sessions after it count.
  context.activity_log = TextReader(std::move(file), kLogBufferSize, EndOfFileMark::ordinary);

  file = open_board_file(context.board, "VELTRIX.INI", OpenMode::read, &failure);
  if (!file.is_open()) {
    return report_failure(context, FailureCode::config_missing, why_not_opened("VELTRIX.INI", failure));
  }
  context.config_file = TextReader(std::move(file), kConfigBufferSize);

  // Opened for writing but not emptied: a run that fails leaves the bulletins as they were.
  context.plain_bulletin = open_board_file(context.board, "VELTRIX.BBS", OpenMode::write, &failure);
  if (!context.plain_bulletin.is_open()) {
    return report_failure(context, FailureCode::plain_bulletin_unavailable,
                          why_not_opened("VELTRIX.BBS", failure));
  }
  context.colour_bulletin = open_board_file(context.board, "VELTRIX.SCR", OpenMode::write, &failure);
  if (!context.colour_bulletin.is_open()) {
    return report_failure(context, FailureCode::colour_bulletin_unavailable,
                          why_not_opened("VELTRIX.SCR", failure));
  }

  JournalFailure journal;
  if (!journal_can_be_created(context.board, &journal)) {
    return report_failure(context, FailureCode::tally_unavailable,
                          why(journal.file, journal.step, journal.error));
  }
  TallyOptions tally_options;
  tally_options.use_index = options.tally_index;
  int error = 0;
  const TallyOpenResult tally = open_tally(context.board, tally_options, context.tally, &error);
  if (tally != TallyOpenResult::opened) {
    return report_failure(context, FailureCode::tally_unavailable, why_tally(tally, error));
  }
  std::string reason;
  if (context.tally.first_stamp_due && !commit_first_stamp(context, &reason)) {
    return report_failure(context, FailureCode::tally_unavailable, reason);
  }

  if (read_settings(context.config_file, context.settings) != SettingsResult::read) {
    const int read_error = context.config_file.error();
    return report_failure(context, FailureCode::config_error,
                          read_error != 0 ? why("VELTRIX.INI", "cannot read", read_error)
                                          : why("VELTRIX.INI", "holds fewer than five settings lines", 0));
  }
  return FailureCode::complete;
}

// "\nUpdating %s with %u new messages\n" or "\nCreating %s\n", put together by hand: it
// is printed for nearly every counted session.
void print_outcome(Console& console, const TallyOutcome& outcome) {
  char line[64];
  std::size_t size = 0;
  auto put = [&](std::string_view piece) {
    std::memcpy(line + size, piece.data(), piece.size());
    size += piece.size();
  };
  if (outcome.kind == TallyOutcome::created) {
    put("\nCreating ");
    put(outcome.name.view());
    put("\n");
  } else {
    char digits[tally_layout::kCountWidth];
    tally_layout::put_count(digits, outcome.count);
    std::size_t first = 0;
    while (first + 1 < sizeof digits && digits[first] == '0') ++first;
    put("\nUpdating ");
    put(outcome.name.view());
    put(" with ");
    put(std::string_view(digits + first, sizeof digits - first));
    put(" new messages\n");
  }
  console_write(console, std::string_view(line, size));
}

BulletinDate bulletin_date(const RunClock& clock) {
  return BulletinDate{clock.weekday, clock.day, clock.month, clock.year};
}

// The tally and both bulletins reach the disk together, through the journal, or not at
// all. Returns the failure already reported, or complete.
FailureCode commit_run(RunContext& context) {
  std::string plain_before, colour_before;
  if (!read_whole_file(context.plain_bulletin.get(), plain_before)) {
    return report_failure(context, FailureCode::tally_unavailable, why("VELTRIX.BBS", "cannot read", errno));
  }
  if (!read_whole_file(context.colour_bulletin.get(), colour_before)) {
    return report_failure(context, FailureCode::tally_unavailable, why("VELTRIX.SCR", "cannot read", errno));
  }
  const CommitFile files[] = {
      {kTallyName, context.tally.file.get(), context.tally.on_disk, tally_bytes(context.tally)},
      {"VELTRIX.BBS", context.plain_bulletin.get(), plain_before, context.bulletins.plain},
      {"VELTRIX.SCR", context.colour_bulletin.get(), colour_before, context.bulletins.colour},
  };
  JournalFailure failure;
  const CommitResult result = commit_files(context.board, files, &failure);
  if (result == CommitResult::rolled_back || result == CommitResult::journal_kept) {
    return report_failure(context, FailureCode::tally_unavailable, why_commit(failure, result));
  }
  // Past the commit point a failure changes nothing of the run's outcome: it is only told.
  if (result == CommitResult::committed_unsynced) {
    console_error(context.console, why_commit(failure, result) + "; the run is committed");
  }
  for (auto [file, name] : {std::pair{&context.tally.file, kTallyName},
                            std::pair{&context.plain_bulletin, "VELTRIX.BBS"},
                            std::pair{&context.colour_bulletin, "VELTRIX.SCR"}}) {
    if (!file->close()) console_error(context.console, why(name, "cannot close", errno));
  }
  return FailureCode::complete;
}

}  // namespace

FailureCode run_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                      const RunOptions& options) {
  RunContext context{console, {}, {}, {}, {}, {}, {}, {}, {}};
  console_write(console, "\n");
  console_write(console, kBanner);
  console_write(console, "\n");

  OpenFailure failure;
  if (open_board_dir(board_dir, context.board)) {
    context.error_log = open_board_file(context.board, "VELTRIX.ERR", OpenMode::append, &failure);
  } else {
    failure.error = errno;
  }
  if (!context.error_log.is_open()) {
    console_write(console, failure_message(FailureCode::error_log_unavailable));
    console_write(console, "\n");
    console_error(console, why_not_opened("VELTRIX.ERR", failure));
    console_flush(console);
    return FailureCode::error_log_unavailable;
  }
  lock_board(context);
  context.clock = clock();

  FailureCode code = recover(context);
  if (code == FailureCode::complete) code = open_board(context, options);
  if (code != FailureCode::complete) return code;

  write_bulletin_head(context.bulletins, context.settings.title_1.view(),
                      context.settings.title_2.view(), bulletin_date(context.clock), kBanner);

  const HeaderRules rules = header_rules(context.tally.stamp, context.settings,
                                         context.clock.run_date, context.clock.run_time);
  LogScan scan(context.activity_log, rules);
  for (ScanEvent event; next_scan_event(scan, &event);) {
    if (event.kind == ScanEvent::header_candidate) {
      console_write(console, ".");
      if (event.counts) tally_expect(context.tally, event.name);
    } else {
      print_outcome(console, tally_session(context.tally, event.name, event.count));
    }
  }
  // Only the real end of the log ends the scan: a read error would lose every session
  // after it for good, once the stamp moved past them.
  if (context.activity_log.error() != 0) {
    return report_failure(context, FailureCode::log_missing,
                          why("ACTIVITY.LOG", "cannot read", context.activity_log.error()));
  }

  console_write(console, "\nBuilding bulletin files...\n");
  context.rankings = build_rankings(context.tally, context.settings.rank_rows);
  write_ranking_rows(context.bulletins, context.rankings, context.settings.rank_rows);
  write_bulletin_foot(context.bulletins);
  console_write(console, "\n\n");
  write_stamp(context.tally, context.clock.run_date, context.clock.run_time);

  code = commit_run(context);
  console_flush(console);
  return code;
}

}  // namespace veltrix
