#include "run/run.h"

#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <tuple>

#include "commit/journal.h"
#include "log/activity_scan.h"
#include "run/banner.h"
#include "run/header_rules.h"
#include "run/run_context.h"
#include "tally/user_line.h"
#include "text/cp437.h"
#include "text/files.h"
#include "text/number.h"
#include "text/text_mode.h"

namespace veltrix {
namespace {

// The log is read 128 KiB at a time: a block still in the processor's cache when the walk
// looks at it, and few pages to fault in for a small log (a board of 10k sessions ran in
// 5.0 ms against 6.0 ms with 1 MiB, median of 41; the default board the same).
constexpr std::size_t kLogBufferSize = std::size_t{128} << 10;
// Events taken from the walk at a time.
constexpr std::size_t kScanBatch = 32;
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
// A run that changes nothing records no failure: a check reports it, a preview shows it.
FailureCode report_failure(RunContext& context, FailureCode code, std::string_view reason) {
  if (context.check != nullptr) {
    context.check->failure = code;
    context.check->reason = reason;
    console_error(context.console, reason);
    return code;
  }
  const std::string_view message = failure_message(code);
  if (!context.console.at_line_start) console_write(context.console, "\n");
  console_write(context.console, message);
  console_write(context.console, "\n");
  console_error(context.console, reason);
  if (context.mode != RunMode::commit) {
    console_flush(context.console);
    return code;
  }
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
// A run that changes nothing shares the lock, when the error log is there to hold it.
void lock_board(RunContext& context) {
  if (!context.error_log.is_open()) return;
  const int kind = context.mode == RunMode::commit ? LOCK_EX : LOCK_SH;
  while (::flock(context.error_log.get(), kind) != 0) {
    if (errno == EINTR) continue;
    const std::string text = why("VELTRIX.ERR", "cannot lock the board; going on without the lock", errno);
    if (context.check != nullptr) {
      context.check->findings.push_back(Finding{"VELTRIX.ERR", 0, true, text.substr(text.find(": ") + 2)});
    } else {
      console_error(context.console, text);
    }
    return;
  }
}

// Why a journal is not applied, and what becomes of it: "it names ...: <done> as
// VELTRIX.JNX, and the files are used as they are".
std::string set_aside_text(const JournalFailure& failure, std::string_view done) {
  std::string text = "not applied, as ";
  text += failure.step;
  text += ": ";
  text += done;
  text += " as ";
  text += kJournalAsideName;
  text += ", and the files are used as they are";
  return text;
}

// What a killed run left half-committed, for a run that changes nothing: the files are
// read as the next run's rollback will leave them.
FailureCode look_at_recovery(RunContext& context) {
  JournalFailure failure;
  const RecoveryResult result = look_at_journal(context.board, &context.restored, &failure);
  if (result == RecoveryResult::refused) {
    return report_failure(context, FailureCode::tally_unavailable,
                          why(failure.file, failure.step, failure.error));
  }
  if (result == RecoveryResult::set_aside) {
    const std::string said = set_aside_text(failure, "the run sets it aside");
    if (context.check != nullptr) {
      context.check->findings.push_back(Finding{kJournalName, 0, true, said});
    } else {
      console_error(context.console, std::string(kJournalName) + ": " + said);
    }
    return FailureCode::complete;
  }
  const char* said = nullptr;
  if (result == RecoveryResult::restored) {
    said = "a run that did not complete left this journal: the next run rolls its files back "
           "first, and they are read here as it will leave them";
  } else if (result == RecoveryResult::discarded) {
    said = "an incomplete journal of a run killed before it changed any file: the next run removes it";
  }
  if (said != nullptr) {
    if (context.check != nullptr) {
      context.check->findings.push_back(Finding{kJournalName, 0, false, said});
    } else {
      console_error(context.console, std::string(kJournalName) + ": " + said);
    }
  }
  return FailureCode::complete;
}

// Puts back what a killed run left half-committed, before anything is read.
FailureCode recover(RunContext& context) {
  if (context.mode != RunMode::commit) return look_at_recovery(context);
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
  if (result == RecoveryResult::set_aside) {
    console_error(context.console, std::string(kJournalName) + ": " + set_aside_text(failure, "set aside"));
  }
  if (::unlinkat(context.board.dir.get(), kNewTallyName, 0) != 0 && errno != ENOENT) {
    console_error(context.console, why(kNewTallyName, "cannot remove this leftover", errno));
  }
  return FailureCode::complete;
}

// Commits a first stamp that an empty tally was given, at once.
bool commit_first_stamp(RunContext& context, std::string* reason) {
  const std::vector<FilePiece> old_pieces = tally_disk_pieces(context.tally);
  const CommitFile file{kTallyName, context.tally.file.get(), tally_disk_size(context.tally), old_pieces,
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
  if (context.check != nullptr) context.activity_log.count_lines();

  file = open_board_file(context.board, "VELTRIX.INI", OpenMode::read, &failure);
  if (!file.is_open()) {
    return report_failure(context, FailureCode::config_missing, why_not_opened("VELTRIX.INI", failure));
  }
  context.config_file = TextReader(std::move(file), kConfigBufferSize);
  if (context.check != nullptr) context.config_file.count_lines();

  // Opened for writing but not emptied: a run that fails leaves the bulletins as they were.
  const bool look_only = context.mode != RunMode::commit;
  for (auto [handle, name, code] :
       {std::tuple{&context.plain_bulletin, "VELTRIX.BBS", FailureCode::plain_bulletin_unavailable},
        std::tuple{&context.colour_bulletin, "VELTRIX.SCR", FailureCode::colour_bulletin_unavailable}}) {
    const bool opened = look_only ? look_at_board_file(context.board, name, OpenMode::write, handle, &failure)
                                  : (*handle = open_board_file(context.board, name, OpenMode::write, &failure)).is_open();
    if (!opened) return report_failure(context, code, why_not_opened(name, failure));
  }

  JournalFailure journal;
  if (look_only ? !journal_could_be_created(context.board, &journal)
                : !journal_can_be_created(context.board, &journal)) {
    return report_failure(context, FailureCode::tally_unavailable,
                          why(journal.file, journal.step, journal.error));
  }
  TallyOptions tally_options;
  tally_options.use_index = options.tally_index;
  tally_options.look_only = look_only;
  for (const RestoredFile& file : context.restored) {
    if (file.name == kTallyName) tally_options.bytes = &file.bytes;
  }
  int error = 0;
  const TallyOpenResult tally = open_tally(context.board, tally_options, context.tally, &error);
  if (tally != TallyOpenResult::opened) {
    return report_failure(context, FailureCode::tally_unavailable, why_tally(tally, error));
  }
  std::string reason;
  if (!look_only && context.tally.first_stamp_due && !commit_first_stamp(context, &reason)) {
    return report_failure(context, FailureCode::tally_unavailable, reason);
  }
  SettingsTrace trace;
  const SettingsResult settings =
      read_settings(context.config_file, context.settings, context.check ? &trace : nullptr);
  if (context.check != nullptr) {
    // The settings first, in the order a sysop reads the files; the tally as it was
    // found, before the run changes it.
    for (auto&& found : {settings_findings(context.settings, trace),
                         tally_findings(context.tally, kLinesNamed)}) {
      context.check->findings.insert(context.check->findings.end(), found.begin(), found.end());
    }
  }
  if (settings != SettingsResult::read) {
    const int read_error = context.config_file.error();
    return report_failure(context, FailureCode::config_error,
                          read_error != 0 ? why("VELTRIX.INI", "cannot read", read_error)
                                          : why("VELTRIX.INI", "holds fewer than five settings lines", 0));
  }
  return FailureCode::complete;
}

// The progress of the log's walk, a dot for every header candidate and a line for every
// counted session, gathered here and handed to the console a few KiB at a time: a call
// of the console for each piece, and a library copy of a few bytes in it, took about 5%
// of a run on the default benchmark board.
class Progress {
 public:
  explicit Progress(Console& console) : console_(console) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { flush(); }

  void dot() {
    if (size_ == kSize) flush();
    text_[size_++] = '.';
  }

  // `count` dots: up to eight in one store of eight, where the block has room for it. The
  // dots after a counted session are as many as the headers met before the next one, a
  // number the processor could not foresee for a loop of single dots (375k mispredicted
  // branches on the default benchmark board, cachegrind).
  void dots(std::size_t count) {
    if (count <= 8 && size_ <= kSize - 8) {
      std::memcpy(text_ + size_, "........", 8);
      size_ += count;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) dot();
  }

  // "\nUpdating %s with %u new messages\n" or "\nCreating %s\n", each piece in stores
  // of a fixed size, some of them wider than the piece: the next piece writes over the
  // rest (the block keeps kLongestLine free for a line), and the name taken from the
  // tally's line, not from a copy. On the default benchmark board the line took about 28
  // instructions, from 40 with a copy of each piece's own size, the count's digits one
  // by one and its width told by compares (cachegrind; the digits themselves are the
  // tally's, add_session_digits).
  void outcome(const TallyOutcome& outcome) {
    if (size_ > kSize - kLongestLine) flush();
    char* const line = text_ + size_;
    if (outcome.kind == TallyOutcome::created) {
      std::memcpy(line, kCreating, kWide);
      std::memcpy(line + kNameAt, outcome.name, UserName::kSize);
      line[kNameEnd] = '\n';
      size_ += kNameEnd + 1;
      return;
    }
    std::memcpy(line, kUpdating, kWide);
    std::memcpy(line + kNameAt, outcome.name, UserName::kSize);
    std::memcpy(line + kNameEnd, kWith, 8);
    // The count without its leading zeros: its five digits shifted down past them. A
    // count of 0 (there is none) would still show one digit.
    const std::uint64_t digits = five_digit_values(outcome.count);
    const unsigned zeros = static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << 32)) / 8;
    store_word(line + kCountAt, (digits | kFiveZeros) >> 8 * zeros);
    const std::size_t count_end = kCountAt + 5 - zeros;
    std::memcpy(line + count_end, kNewMessages, kWide);
    size_ += count_end + sizeof " new messages\n" - 1;
  }

  // Hands what is gathered to the console: before anything else is shown.
  void flush() {
    console_write(console_, std::string_view(text_, size_));
    size_ = 0;
  }

 private:
  // A block of the console's own size, which it writes without copying.
  static constexpr std::size_t kSize = kConsoleBlock;
  // The pieces of a line, each stored kWide bytes at a time.
  static constexpr std::size_t kWide = 16;
  static constexpr char kUpdating[kWide + 1] = "\nUpdating ......";
  static constexpr char kCreating[kWide + 1] = "\nCreating ......";
  static constexpr char kWith[8 + 1] = " with ..";
  static constexpr char kNewMessages[kWide + 1] = " new messages\n..";
  static constexpr std::size_t kNameAt = sizeof "\nUpdating " - 1;
  static_assert(kNameAt == sizeof "\nCreating " - 1 && kNameAt + UserName::kSize > kWide);
  static constexpr std::size_t kNameEnd = kNameAt + UserName::kSize;
  static constexpr std::size_t kCountAt = kNameEnd + sizeof " with " - 1;
  // Room for a line's widest stores: the last piece after a count of five digits.
  static constexpr std::size_t kLongestLine = 80;
  static_assert(kCountAt + 8 <= kLongestLine && kCountAt + 5 + kWide <= kLongestLine);

  Console& console_;
  std::size_t size_ = 0;
  char text_[kSize];
};

// Counted sessions wait here a few sessions before the tally records them, so that the
// line each one changes is fetched into the processor's cache meanwhile and its look-up
// does not wait for the memory. They are recorded in log order all the same, and the
// console shows what it always showed: a waiting session's line, and the dots of the
// headers after it, come out when it is recorded. A check takes every session at once,
// its report noting headers and sessions in log order.
class WaitingSessions {
 public:
  WaitingSessions(RunContext& context, Progress& progress)
      : tally_(context.tally), progress_(progress), check_(context.check),
        periods_(context.periods.any() ? &context.periods.recorder : nullptr),
        depth_(context.check != nullptr ? 0 : kDepth) {}
  WaitingSessions(const WaitingSessions&) = delete;
  WaitingSessions& operator=(const WaitingSessions&) = delete;

  void header(TextReader& log, const ScanEvent& event) {
    if (size_ == 0) {
      progress_.dot();
    } else {
      ++at(size_ - 1).dots_after;
    }
    if (event.counts) hint_ = tally_expect(tally_, event.name);
    if (check_ != nullptr) note_header(*check_, log, event);
  }

  // The session of the last header that counted.
  void session(const ScanEvent& event) {
    if (depth_ == 0) {
      record(Session{event.name, event.count, event.year_month, hint_, 0});
      return;
    }
    if (size_ == depth_) record_first();
    // Field by field into its slot: a whole Session built and then copied went through
    // the stack.
    Session& waiting = at(size_);
    waiting.name = event.name;
    waiting.count = event.count;
    waiting.year_month = event.year_month;
    waiting.hint = hint_;
    waiting.dots_after = 0;
    ++size_;
    // The line of the session before this one: its slot, asked for at its header, has had
    // a session's time to arrive, where this session's may still be on its way.
    if (size_ > 1) tally_fetch(tally_, at(size_ - 2).hint);
  }

  void finish() {
    while (size_ > 0) record_first();
  }

 private:
  // Measured on the 200k-user benchmark board: waiting 4 sessions, each line fetched a
  // session after its slot, took 7% off the run; 8 no more.
  static constexpr std::size_t kDepth = 4;

  struct Session {
    UserName name;
    std::uint16_t count;
    std::uint32_t year_month;  // of its header's date, for the periods
    TallyHint hint;
    std::size_t dots_after;  // header candidates met after this session
  };

  Session& at(std::size_t i) { return sessions_[(first_ + i) % kDepth]; }

  void record(const Session& session) {
    const TallyOutcome outcome = tally_session(tally_, session.name, session.count, session.hint);
    if (periods_ != nullptr) {
      record_period_session(*periods_, static_cast<std::size_t>(outcome.name - tally_bytes(tally_).data()),
                            session.year_month, session.count);
    }
    progress_.outcome(outcome);
    if (check_ != nullptr) note_session(*check_, outcome);
    progress_.dots(session.dots_after);
  }

  // The session is recorded where it waits: a copy of it, read back at once, made the
  // processor wait for the bytes just stored (another quarter of the recording's samples).
  void record_first() {
    record(at(0));
    first_ = (first_ + 1) % kDepth;
    --size_;
  }

  TallyStore& tally_;
  Progress& progress_;
  CheckReport* check_;
  PeriodRecorder* periods_;  // null when the board keeps no periods
  std::size_t depth_;
  TallyHint hint_{};
  Session sessions_[kDepth];
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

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
  const std::vector<FilePiece> tally_pieces = tally_disk_pieces(context.tally);
  const FilePiece plain_piece{0, plain_before}, colour_piece{0, colour_before};
  std::vector<CommitFile> files = {
      {kTallyName, context.tally.file.get(), tally_disk_size(context.tally), tally_pieces,
       tally_bytes(context.tally)},
      {"VELTRIX.BBS", context.plain_bulletin.get(), plain_before.size(), {&plain_piece, 1},
       context.bulletins.plain},
      {"VELTRIX.SCR", context.colour_bulletin.get(), colour_before.size(), {&colour_piece, 1},
       context.bulletins.colour},
  };
  std::vector<FilePiece> period_pieces;
  period_commit_files(context, period_pieces, files);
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
  close_period_files(context);
  return FailureCode::complete;
}

// One run on the board, in `context.mode`. Returns how it ended; a failure has been
// reported.
FailureCode drive(RunContext& context, const std::string& board_dir, const ClockSource& clock,
                  const RunOptions& options) {
  Console& console = context.console;
  console_write(console, "\n");
  console_write(console, kBanner);
  console_write(console, "\n");

  // The error log first: every later failure is recorded there. A run that changes
  // nothing opens it only to share the lock, when it is there.
  OpenFailure failure;
  bool error_log = false;
  if (open_board_dir(board_dir, context.board)) {
    if (context.mode == RunMode::commit) {
      context.error_log = open_board_file(context.board, "VELTRIX.ERR", OpenMode::append, &failure);
      error_log = context.error_log.is_open();
    } else {
      error_log = look_at_board_file(context.board, "VELTRIX.ERR", OpenMode::append,
                                     &context.error_log, &failure);
    }
  } else {
    failure.error = errno;
  }
  if (!error_log) {
    if (context.check != nullptr) {
      return report_failure(context, FailureCode::error_log_unavailable, why_not_opened("VELTRIX.ERR", failure));
    }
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
  if (PeriodFailure failure = open_board_periods(context); failure.code != FailureCode::complete) {
    return report_failure(context, failure.code, failure.reason);
  }

  write_bulletin_head(context.bulletins, context.settings.title_1.view(),
                      context.settings.title_2.view(), bulletin_date(context.clock), kBanner);

  const HeaderRules rules = header_rules(context.tally.stamp, context.settings,
                                         context.clock.run_date, context.clock.run_time);
  LogScan scan(context.activity_log, rules);
  {
    Progress progress(console);
    WaitingSessions waiting(context, progress);
    // A check reads the log's line numbers at each header: one event at a time.
    ScanEvent events[kScanBatch];
    const std::size_t batch = context.check != nullptr ? 1 : kScanBatch;
    for (std::size_t n; (n = next_scan_events(scan, events, batch)) > 0;) {
      for (const ScanEvent& event : std::span(events, n)) {
        if (event.kind == ScanEvent::header_candidate) {
          waiting.header(context.activity_log, event);
        } else {
          waiting.session(event);
        }
      }
    }
    waiting.finish();
  }
  // Only the real end of the log ends the scan: a read error would lose every session
  // after it for good, once the stamp moved past them.
  if (context.activity_log.error() != 0) {
    return report_failure(context, FailureCode::log_missing,
                          why("ACTIVITY.LOG", "cannot read", context.activity_log.error()));
  }
  if (context.check != nullptr) context.check->log_read = true;

  console_write(console, "\nBuilding bulletin files...\n");
  context.rankings = build_rankings(context.tally, context.settings.rank_rows,
                                    context.periods.names_left_out());
  write_ranking_rows(context.bulletins, context.rankings, context.settings.rank_rows);
  write_bulletin_foot(context.bulletins);
  build_period_files(context);
  console_write(console, "\n\n");
  write_stamp(context.tally, context.clock.run_date, context.clock.run_time);

  code = context.mode == RunMode::commit ? commit_run(context) : FailureCode::complete;
  console_flush(console);
  return code;
}

}  // namespace

FailureCode run_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                      const RunOptions& options) {
  RunContext context(console);
  return drive(context, board_dir, clock, options);
}

CheckResult check_board(const std::string& board_dir, const ClockSource& clock,
                        const RunOptions& options) {
  // The run's progress is dropped; why it would fail is in the report, and kept for
  // standard error too.
  Console quiet;
  quiet.broken = true;
  CheckReport report;
  RunContext context(quiet, RunMode::check, &report);
  (void)drive(context, board_dir, clock, options);
  return CheckResult{check_status(report), check_text(report), quiet.errors};
}

FailureCode preview_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                          PreviewStyle style, std::string* screen, const RunOptions& options) {
  RunContext context(console, RunMode::preview);
  const FailureCode code = drive(context, board_dir, clock, options);
  if (code == FailureCode::complete) {
    append_cp437_as_utf8(*screen, style == PreviewStyle::colour ? context.bulletins.colour
                                                                : context.bulletins.plain);
    for (const std::string* period : period_screens(context, style == PreviewStyle::colour)) {
      append_cp437_as_utf8(*screen, *period);
    }
  }
  return code;
}

}  // namespace veltrix
