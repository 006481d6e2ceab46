#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>

#include "base/files.h"
#include "bulletin/rankings.h"
#include "commit/journal.h"
#include "log/activity_scan.h"
#include "run/banner.h"
#include "run/board_access.h"
#include "run/check.h"
#include "run/header_rules.h"
#include "run/reasons.h"
#include "run/run_context.h"
#include "tally/tally_recorder.h"
#include "text/cp437.h"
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

// A failure, shown, told and recorded as the run's reporter and files do it. Every file
// closes as the context goes; no commit is made on this path, so the board's files keep
// what they held.
FailureCode report_failure(RunContext& context, FailureCode code, std::string_view reason) {
  context.reporter.failed(context, code, reason, true);
  return code;
}

// A failure before the error log is open: shown, but recorded nowhere (failure 4).
FailureCode fail_before_error_log(RunContext& context, std::string_view reason) {
  context.reporter.failed(context, FailureCode::error_log_unavailable, reason, false);
  return FailureCode::error_log_unavailable;
}

std::string why_tally(const RunContext& context, TallyOpenResult result, int error) {
  const TallyStore& store = context.tally;
  switch (result) {
    case TallyOpenResult::opened: break;
    case TallyOpenResult::cannot_examine: return file_reason(kTallyName, "cannot tell whether it exists", error);
    case TallyOpenResult::cannot_create: return file_reason(kTallyName, "cannot create", error);
    case TallyOpenResult::cannot_open: return file_reason(kTallyName, "cannot open for update", error);
    case TallyOpenResult::refused:
      return why_not_opened(context, kTallyName, OpenFailure{error, context.tally.refusal});
    case TallyOpenResult::cannot_read: return file_reason(kTallyName, "cannot read", error);
    case TallyOpenResult::no_stamp:
      // An editor that saved the tally as UTF-8 with a mark: the stamp is there, behind it.
      if (tally_starts_with(store, kByteOrderMark)) {
        return file_reason(kTallyName,
                           "it starts with a UTF-8 byte-order mark (EF BB BF), not its stamp line; refusing to "
                           "change it",
                           0);
      }
      return file_reason(kTallyName, "its first line is not a stamp of 14 digits; refusing to change it", 0);
  }
  return file_reason(kTallyName, "cannot open", error);
}

std::string why_commit(const JournalFailure& failure, CommitResult result) {
  std::string text = file_reason(failure.file, failure.step, failure.error);
  if (result == CommitResult::journal_kept) {
    text += "; the rollback failed too, and VELTRIX.JNL is kept for the next run to restore";
  }
  return text;
}

// Takes the board's lock, as the run's files take it. The lock goes with the file's
// closing, or with the process.
FailureCode lock_board(RunContext& context, const RunOptions& options) {
  const LockResult lock = context.files.lock(context, options);
  switch (lock.kind) {
    case LockResult::locked: break;
    case LockResult::refused:
    case LockResult::gave_up: return fail_before_error_log(context, lock.reason);
    case LockResult::busy:
    case LockResult::unlocked:
      if (lock.reason.empty()) break;
      context.reporter.note(
          context,
          Finding{kLockName, 0, lock.kind == LockResult::unlocked, lock.reason.substr(lock.reason.find(": ") + 2)},
          lock.reason);
      break;
  }
  return FailureCode::complete;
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
    return report_failure(context, FailureCode::log_missing, why_not_opened(context, "ACTIVITY.LOG", failure));
  }
  // In the log a byte 26 is line noise, not its end: the sessions after it count.
  context.activity_log = TextReader(std::move(file), kLogBufferSize, EndOfFileMark::ordinary);
  context.reporter.log_opened(context.activity_log);

  file = open_board_file(context.board, "VELTRIX.INI", OpenMode::read, &failure);
  if (!file.is_open()) {
    return report_failure(context, FailureCode::config_missing, why_not_opened(context, "VELTRIX.INI", failure));
  }
  context.config_file = TextReader(std::move(file), kConfigBufferSize);
  // Five short lines: every run can say where a setting came from.
  context.config_file.count_lines();

  for (auto [handle, name, code] :
       {std::tuple{&context.plain_bulletin, "VELTRIX.BBS", FailureCode::plain_bulletin_unavailable},
        std::tuple{&context.colour_bulletin, "VELTRIX.SCR", FailureCode::colour_bulletin_unavailable}}) {
    if (!context.files.open_output(context, name, handle, &failure)) {
      return report_failure(context, code, why_not_opened(context, name, failure));
    }
  }

  JournalFailure journal;
  if (!context.files.journal_possible(context, &journal)) {
    return report_failure(context, FailureCode::tally_unavailable,
                          file_reason(journal.file, journal.step, journal.error));
  }
  int error = 0;
  const TallyOpenResult tally =
      open_tally(context.board, context.files.tally_options(context, options), context.tally, &error);
  if (tally != TallyOpenResult::opened) {
    if (tally_starts_with(context.tally, kByteOrderMark)) {
      context.reporter.advise(
          context,
          Finding{kTallyName, 1, true,
                  "to remove the byte-order mark and keep the file itself (its owner, links and rights): "
                  "tail -c +4 VELTRIX.DAT > VELTRIX.TMP && cat VELTRIX.TMP > VELTRIX.DAT && rm VELTRIX.TMP"});
    }
    return report_failure(context, FailureCode::tally_unavailable, why_tally(context, tally, error));
  }
  std::string reason;
  if (!context.files.settle_first_stamp(context, &reason)) {
    return report_failure(context, FailureCode::tally_unavailable, reason);
  }
  SettingsTrace trace;
  const SettingsResult settings = read_settings(context.config_file, context.settings, &trace);
  // The settings first, in the order a sysop reads the files; the tally as it was found,
  // before the run changes it.
  context.reporter.found(context, settings_findings(context.settings, trace));
  context.reporter.found(context, tally_findings(context.tally, kLinesNamed));
  if (settings == SettingsResult::no_bracket_number) {
    return report_failure(context, FailureCode::config_error, bracket_limit_complaint(context.settings, trace));
  }
  if (settings != SettingsResult::read) {
    const int read_error = context.config_file.error();
    return report_failure(context, FailureCode::config_error,
                          read_error != 0 ? file_reason("VELTRIX.INI", "cannot read", read_error)
                                          : file_reason("VELTRIX.INI", "holds fewer than five settings lines", 0));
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
  // number the processor cannot foresee for a loop of single dots.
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
  // tally's line, not from a copy: the default benchmark board prints a million of these
  // lines, and a copy of each piece's own size, the count's digits written one by one and
  // its width told by compares made the line half as dear again.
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

// Whether the header the walk judged last (a check takes one event at a time), dated
// after the run, is dated in a later month than the run's own.
bool in_later_month(const LogScan& scan, const HeaderRules& rules) {
  const char* date = scan.header.date_key;  // YY?MM?DD
  const char* run = rules.run_dash_key;
  // A date the header test read: its digits are digits.
  const auto two = [](const char* p) {
    return static_cast<unsigned>(static_cast<unsigned char>(p[0]) - '0') * 10 +
           static_cast<unsigned>(static_cast<unsigned char>(p[1]) - '0');
  };
  const auto place = [&](const char* p) { return scan.bounds.year_place[two(p) % 100]; };
  return place(date) > place(run) || (place(date) == place(run) && two(date + 3) > two(run + 3));
}

// What the walk counts, for a run's console: the line that sums up a quiet run, and the
// headers passed over among the warnings.
struct WalkCounts {
  std::uint64_t sessions = 0;  // headers that counted
  std::uint64_t messages = 0;
  std::uint64_t users_added = 0;
  std::optional<UpdatedUsers> updated;  // kept only on a quiet console
  VerdictCounts passed_over{};          // header candidates, by verdict
};

// What the walk tells of each header and session besides the console: a run nothing,
// a check its report.
struct NoNotes {
  static constexpr std::size_t kBatch = kScanBatch;
  static constexpr bool kWait = true;  // sessions wait in the tally's recorder
  void header(TextReader&, const ScanEvent&, const LogScan&, const HeaderRules&) {}
  void session(const TallyOutcome&) {}
};
struct CheckNotes {
  // A check reads the log's line numbers at each header, and notes headers and sessions
  // in log order: one event at a time, each session recorded as it comes.
  static constexpr std::size_t kBatch = 1;
  static constexpr bool kWait = false;
  CheckReport& report;
  void header(TextReader& log, const ScanEvent& event, const LogScan& scan, const HeaderRules& rules) {
    note_header(report, log, event, event.verdict == HeaderVerdict::after_run && in_later_month(scan, rules));
  }
  void session(const TallyOutcome& outcome) { note_session(report, outcome); }
};

// The walk's events, handed on: each counted session to the tally's recorder, where it
// may wait a few sessions before it is recorded. The console shows what it always showed:
// a waiting session's line, and the dots of the headers after it, come out when it is
// recorded.
template <class Notes>
class WaitingSessions {
 public:
  WaitingSessions(RunContext& context, Progress& progress, Notes notes, WalkCounts& counted)
      : tally_(context.tally), recorder_(context.tally, Notes::kWait), progress_(progress), notes_(notes),
        periods_(context.periods.any() ? &context.periods.recorder : nullptr), counted_(counted),
        names_(context.console.quiet) {
    if (names_) counted_.updated.emplace(context.tally);
  }
  ~WaitingSessions() {
    // The counts were kept here, beside the walk's own state, and not through a pointer.
    for (std::size_t v = 0; v < seen_.size(); ++v) counted_.passed_over[v] += seen_[v];
    counted_.sessions += counted_headers_;
    counted_.messages += messages_;
    counted_.users_added += added_;
  }
  WaitingSessions(const WaitingSessions&) = delete;
  WaitingSessions& operator=(const WaitingSessions&) = delete;

  // The headers passed over are counted by verdict, for the run's warnings; those that
  // count, and what their sessions bring, only for a quiet run's sum, so that a run at a
  // terminal pays a compare for them and no count. `scan` and `rules`: the walk's, for a
  // check to look at the header it judged last.
  void header(TextReader& log, const ScanEvent& event, const LogScan& scan, const HeaderRules& rules) {
    if (Shown* waiting = recorder_.last_waiting()) {
      ++waiting->dots_after;
    } else {
      progress_.dot();
    }
    if (event.counts) {
      recorder_.expect(event.name);
      if (names_) ++counted_headers_;
    } else {
      ++seen_[static_cast<std::size_t>(event.verdict)];
    }
    notes_.header(log, event, scan, rules);
  }

  // The session of the last header that counted.
  void session(const ScanEvent& event) {
    recorder_.session(event.name, event.count, Shown{event.year_month, 0}, Record{*this});
  }

  void finish() { recorder_.finish(Record{*this}); }

 private:
  // What the run keeps of a session while it waits.
  struct Shown {
    std::uint32_t year_month;  // of its header's date, for the periods
    std::size_t dots_after;    // header candidates met after this session
  };

  struct Record {
    WaitingSessions& sessions;
    void operator()(const TallyOutcome& outcome, const Shown& shown) const { sessions.recorded(outcome, shown); }
  };

  void recorded(const TallyOutcome& outcome, const Shown& shown) {
    if (periods_ != nullptr) {
      record_period_session(*periods_, tally_line_position(tally_, outcome), shown.year_month, outcome.count);
    }
    progress_.outcome(outcome);
    if (names_) note_name(outcome);
    notes_.session(outcome);
    progress_.dots(shown.dots_after);
  }

  // What a recorded session brings to a quiet run's sum: its messages, and its user as
  // added or updated.
  void note_name(const TallyOutcome& outcome) {
    messages_ += outcome.count;
    added_ += outcome.kind == TallyOutcome::created;
    counted_.updated->note(tally_, outcome);
  }

  const TallyStore& tally_;
  TallyRecorder<Shown> recorder_;
  Progress& progress_;
  Notes notes_;
  PeriodRecorder* periods_;  // null when the board keeps no periods
  WalkCounts& counted_;
  bool names_;
  VerdictCounts seen_{};  // header candidates passed over, by verdict
  std::uint64_t counted_headers_ = 0;
  std::uint64_t messages_ = 0;
  std::uint64_t added_ = 0;  // users
};

// The walk over the log: every counted session recorded in the tally, the console's
// progress, `notes` told of each event, and what it counts in `counted`.
template <class Notes>
void walk_log(RunContext& context, LogScan& scan, const HeaderRules& rules, Notes notes, WalkCounts& counted) {
  Progress progress(context.console);
  WaitingSessions<Notes> waiting(context, progress, notes, counted);
  ScanEvent events[kScanBatch];
  for (std::size_t n; (n = next_scan_events(scan, events, Notes::kBatch)) > 0;) {
    for (const ScanEvent& event : std::span(events, n)) {
      if (event.kind == ScanEvent::header_candidate) {
        waiting.header(context.activity_log, event, scan, rules);
      } else {
        waiting.session(event);
      }
    }
  }
  waiting.finish();
}

// "veltrix: 18 sessions counted, 41 messages, 2 users added, 9 updated", a quiet run's
// whole console; on a board that keeps periods, followed by the periods' files written
// ("; VXMONTH.DAT, ... and VXLMONTH.SCR written beside them").
std::string summary_line(const WalkCounts& counted, const BoardPeriods& periods) {
  const std::size_t updated = counted.updated ? counted.updated->count() : 0;
  const auto count = [](std::uint64_t n, const char* one, const char* more) {
    return std::to_string(n) + (n == 1 ? one : more);
  };
  std::string line = "veltrix: " + count(counted.sessions, " session", " sessions") + " counted, " +
                     count(counted.messages, " message", " messages") + ", " +
                     count(counted.users_added, " user", " users") + " added, " + std::to_string(updated) +
                     " updated";
  std::vector<const char*> written;
  for (const PeriodFiles& kind : periods.kinds)
    written.insert(written.end(), std::begin(kind.names), std::end(kind.names));
  for (std::size_t i = 0; i < written.size(); ++i) {
    line += i == 0 ? "; " : i + 1 == written.size() ? " and " : ", ";
    line += written[i];
  }
  if (!written.empty()) line += " written beside them";
  return line + "\n";
}

BulletinDate bulletin_date(const RunClock& clock) {
  return BulletinDate{clock.weekday, clock.day, clock.month, clock.year};
}

// The tally and both bulletins reach the disk together, through the journal, or not at
// all. Returns the failure already reported, or complete.
FailureCode commit_run(RunContext& context) {
  std::string plain_before, colour_before;
  if (!read_whole_file(context.plain_bulletin.get(), plain_before)) {
    return report_failure(context, FailureCode::tally_unavailable,
                          file_reason("VELTRIX.BBS", "cannot read", errno));
  }
  if (!read_whole_file(context.colour_bulletin.get(), colour_before)) {
    return report_failure(context, FailureCode::tally_unavailable,
                          file_reason("VELTRIX.SCR", "cannot read", errno));
  }
  const std::vector<FilePiece> tally_pieces = tally_disk_pieces(context.tally);
  const FilePiece plain_piece{0, plain_before}, colour_piece{0, colour_before};
  std::vector<CommitFile> files = {
      {kTallyName, context.tally.file.get(), tally_disk_size(context.tally), tally_pieces,
       tally_bytes(context.tally)},
      {"VELTRIX.BBS",
       context.plain_bulletin.get(),
       plain_before.size(),
       {&plain_piece, 1},
       context.bulletins.plain},
      {"VELTRIX.SCR",
       context.colour_bulletin.get(),
       colour_before.size(),
       {&colour_piece, 1},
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
  for (auto [file, name] :
       {std::pair{&context.tally.file, kTallyName}, std::pair{&context.plain_bulletin, "VELTRIX.BBS"},
        std::pair{&context.colour_bulletin, "VELTRIX.SCR"}}) {
    if (!file->close()) console_error(context.console, file_reason(name, "cannot close", errno));
  }
  close_period_files(context);
  return FailureCode::complete;
}

// The nightly run: the board's files opened for update and changed, and committed at
// the end through the journal.
class CommittingBoard final : public BoardFiles {
 public:
  // A second copy started meanwhile (a nightly event and a sysop by hand) waits here
  // until the first has ended, or gives up.
  LockResult lock(RunContext& context, const RunOptions& options) override {
    return lock_board_for_run(
        context.board, options.lock_wait,
        [&] { console_error(context.console, "waiting for the run in progress"); }, &context.lock);
  }

  bool open_error_log(RunContext& context, OpenFailure* failure) override {
    context.error_log = open_board_file(context.board, "VELTRIX.ERR", OpenMode::append, failure);
    return context.error_log.is_open();
  }

  // Puts back what a killed run left half-committed, before anything is read.
  FailureCode recover(RunContext& context) override {
    JournalFailure failure;
    const RecoveryResult result = recover_journal(context.board, &failure);
    if (result == RecoveryResult::refused) {
      return report_failure(context, FailureCode::tally_unavailable,
                            file_reason(failure.file, failure.step, failure.error));
    }
    if (result == RecoveryResult::restored) {
      console_error(context.console,
                    "VELTRIX.JNL: a run that did not complete was rolled back; its sessions count now");
    }
    if (result == RecoveryResult::set_aside) {
      console_error(context.console, std::string(kJournalName) + ": " + set_aside_text(failure, "set aside"));
    }
    if (::unlinkat(context.board.dir.get(), kNewTallyName, 0) != 0 && errno != ENOENT) {
      console_error(context.console, file_reason(kNewTallyName, "cannot remove this leftover", errno));
    }
    return FailureCode::complete;
  }

  bool open_output(RunContext& context, const char* name, FileHandle* file, OpenFailure* failure) override {
    *file = open_board_file(context.board, name, OpenMode::write, failure);
    return file->is_open();
  }

  const std::string* bytes_for(const RunContext&, const char*) const override { return nullptr; }

  bool journal_possible(const RunContext& context, JournalFailure* failure) override {
    return journal_can_be_created(context.board, failure);
  }

  TallyOptions tally_options(const RunContext&, const RunOptions& options) const override {
    TallyOptions tally;
    tally.use_index = options.tally_index;
    return tally;
  }

  bool settle_first_stamp(RunContext& context, std::string* reason) override {
    return !context.tally.first_stamp_due || commit_first_stamp(context, reason);
  }

  void record_failure(RunContext& context, std::string_view message) override {
    std::string record;
    append_text_mode(record, context.clock.error_date);
    append_text_mode(record, "\n");
    append_text_mode(record, message);
    append_text_mode(record, "\n");
    if (!write_all(context.error_log.get(), record.data(), record.size())) {
      console_error(context.console, file_reason("VELTRIX.ERR", "cannot record the failure", errno));
    }
  }

  FailureCode finish(RunContext& context) override { return commit_run(context); }
};

// --check and --preview: every file the run would use is looked at as the run would open
// it, and none is changed or created.
class LookOnlyBoard final : public BoardFiles {
 public:
  // Never waits: shares the lock where it can, and says when a run holds it.
  LockResult lock(RunContext& context, const RunOptions&) override {
    if (context.board.owner != ::geteuid()) {
      context.reporter.found(context, Finding{kLockName, 0, false, "the " + whose_board(context.board)});
    }
    return share_board_lock(context.board, &context.lock);
  }

  bool open_error_log(RunContext& context, OpenFailure* failure) override {
    return look_at_board_file(context.board, "VELTRIX.ERR", OpenMode::append, &context.error_log, failure);
  }

  // What a killed run left half-committed: the files are read as the next run's rollback
  // will leave them.
  FailureCode recover(RunContext& context) override {
    JournalFailure failure;
    const RecoveryResult result = look_at_journal(context.board, &restored_, &failure);
    if (result == RecoveryResult::refused) {
      return report_failure(context, FailureCode::tally_unavailable,
                            file_reason(failure.file, failure.step, failure.error));
    }
    const auto note = [&](bool wrong, const std::string& said) {
      context.reporter.note(context, Finding{kJournalName, 0, wrong, said},
                            std::string(kJournalName) + ": " + said);
    };
    if (result == RecoveryResult::set_aside) {
      note(true, set_aside_text(failure, "the run sets it aside"));
    } else if (result == RecoveryResult::restored) {
      note(false,
           "a run that did not complete left this journal: the next run rolls its files back "
           "first, and they are read here as it will leave them");
    } else if (result == RecoveryResult::discarded) {
      note(false, "an incomplete journal of a run killed before it changed any file: the next run removes it");
    }
    return FailureCode::complete;
  }

  bool open_output(RunContext& context, const char* name, FileHandle* file, OpenFailure* failure) override {
    return look_at_board_file(context.board, name, OpenMode::write, file, failure);
  }

  const std::string* bytes_for(const RunContext&, const char* name) const override {
    for (const RestoredFile& file : restored_) {
      if (file.name == name) return &file.bytes;
    }
    return nullptr;
  }

  bool journal_possible(const RunContext& context, JournalFailure* failure) override {
    return journal_could_be_created(context.board, failure);
  }

  TallyOptions tally_options(const RunContext& context, const RunOptions& options) const override {
    TallyOptions tally;
    tally.use_index = options.tally_index;
    tally.look_only = true;
    tally.bytes = bytes_for(context, kTallyName);
    return tally;
  }

  bool settle_first_stamp(RunContext&, std::string*) override { return true; }
  void record_failure(RunContext&, std::string_view) override {}
  FailureCode finish(RunContext&) override { return FailureCode::complete; }

 private:
  std::vector<RestoredFile> restored_;  // the files as a rollback from the journal will leave them
};

// A run's reporting, and a preview's: the progress on the console, a failure shown there
// and on standard error, and what looks wrong told on standard error as the run ends.
class ConsoleReporter : public RunReporter {
 public:
  using RunReporter::found;
  void found(RunContext&, const Finding& finding) override {
    if (finding.wrong) warnings_.push_back(finding);
  }
  void advise(RunContext&, const Finding&) override {}
  void note(RunContext& context, const Finding&, std::string_view line) override {
    console_error(context.console, line);
  }

  void failed(RunContext& context, FailureCode code, std::string_view reason, bool recorded) override {
    tell_warnings(context);
    const std::string_view message = failure_message(code);
    Console& console = context.console;
    if (recorded && !console.at_line_start) console_write(console, "\n");
    console_show(console, message);
    console_show(console, "\n");
    console_error(console, reason);
    if (recorded) context.files.record_failure(context, message);
    console_flush(console);
  }

  void config_read(RunContext& context, const BoardConfig& config) override { found(context, config.warnings); }
  void log_opened(TextReader&) override {}
  void walk(RunContext& context, LogScan& scan, const HeaderRules& rules) override {
    walk_log(context, scan, rules, NoNotes{}, counted_);
  }
  void log_walked(RunContext&) override {}
  void periods_built(RunContext&) override {}

  void ended(RunContext& context, FailureCode code) override {
    if (code == FailureCode::complete) tell_warnings(context);
    if (code == FailureCode::complete && context.console.quiet) {
      console_show(context.console, summary_line(counted_, context.periods));
    }
    console_flush(context.console);
  }

 private:
  // Tells what the run found wrong on standard error, once, as the run ends: the nightly
  // run's journal shows what only a check would otherwise say.
  void tell_warnings(RunContext& context) {
    add_passed_over_warnings(counted_.passed_over, warnings_);
    for (const std::string& line : warning_lines(warnings_)) console_error(context.console, line);
    warnings_.clear();
    counted_.passed_over = {};
  }

  std::vector<Finding> warnings_;  // the settings', the tally's and the periods'
  WalkCounts counted_;
};

// A preview: as a run shows it, and then the bulletin it would write.
class PreviewReporter final : public ConsoleReporter {
 public:
  PreviewReporter(PreviewStyle style, std::string* screen)
      : colour_(style == PreviewStyle::colour), screen_(screen) {}

  void ended(RunContext& context, FailureCode code) override {
    ConsoleReporter::ended(context, code);
    if (code != FailureCode::complete) return;
    append_cp437_as_utf8(*screen_, colour_ ? context.bulletins.colour : context.bulletins.plain);
    for (const std::string* period : period_screens(context, colour_)) append_cp437_as_utf8(*screen_, *period);
  }

 private:
  bool colour_;
  std::string* screen_;
};

// A check: everything it meets, wrong or not, into its report; a failure is noted there
// and kept for standard error.
class CheckReporter final : public RunReporter {
 public:
  explicit CheckReporter(CheckReport& report) : report_(report) {}
  using RunReporter::found;

  void found(RunContext&, const Finding& finding) override { report_.findings.push_back(finding); }
  void advise(RunContext& context, const Finding& advice) override { found(context, advice); }
  void note(RunContext& context, const Finding& finding, std::string_view) override { found(context, finding); }

  void failed(RunContext& context, FailureCode code, std::string_view reason, bool) override {
    report_.failure = code;
    report_.reason = reason;
    console_error(context.console, reason);
  }

  void config_read(RunContext& context, const BoardConfig& config) override {
    found(context, board_config_findings(config));
  }
  void log_opened(TextReader& log) override { log.count_lines(); }
  void walk(RunContext& context, LogScan& scan, const HeaderRules& rules) override {
    WalkCounts counted;  // a check's report counts for itself
    walk_log(context, scan, rules, CheckNotes{report_}, counted);
  }

  // The counted sessions' own lines, read again as the run reads them.
  void log_walked(RunContext& context) override {
    report_.log_read = true;
    OpenFailure failure;
    FileHandle again = open_board_file(context.board, "ACTIVITY.LOG", OpenMode::read, &failure);
    if (!again.is_open()) return;
    TextReader log(std::move(again), kLogBufferSize, EndOfFileMark::ordinary);
    found(context, session_findings(log, report_.counted_headers, context.activity_log.position()));
  }

  void periods_built(RunContext& context) override { found(context, period_findings(context)); }
  void ended(RunContext&, FailureCode) override {}

 private:
  CheckReport& report_;
};

// The board directory, root become its owner, the lock, the error log: all before any
// other file of the board is opened; then the run's clock, and what a killed run left.
// Returns the failure already reported, or complete.
FailureCode take_board(RunContext& context, const std::string& board_dir, const ClockSource& clock,
                       const RunOptions& options) {
  context.board_path = board_dir_path(board_dir);
  if (!open_board_dir(board_dir, context.board)) {
    return fail_before_error_log(context, why_not_opened(context, "VELTRIX.ERR", OpenFailure{errno}));
  }
  // Who owns the board, told before root takes its owner's ids, and even when the error
  // log cannot be opened: the first of the findings.
  context.reporter.found(context, ownership_findings(context.board, context.board_path.c_str()));
  std::string reason;
  if (!act_as_board_owner(context.board, &reason)) return fail_before_error_log(context, reason);
  if (const FailureCode code = lock_board(context, options); code != FailureCode::complete) return code;
  OpenFailure failure;
  if (!context.files.open_error_log(context, &failure)) {
    return fail_before_error_log(context, why_not_opened(context, "VELTRIX.ERR", failure));
  }
  context.clock = clock();
  return context.files.recover(context);
}

// One run on the board. Returns how it ended; a failure has been reported.
FailureCode drive(RunContext& context, const std::string& board_dir, const ClockSource& clock,
                  const RunOptions& options) {
  Console& console = context.console;
  console_write(console, "\n");
  console_write(console, kBanner);
  console_write(console, "\n");

  FailureCode code = take_board(context, board_dir, clock, options);
  if (code == FailureCode::complete) code = open_board(context, options);
  if (code != FailureCode::complete) return code;
  if (PeriodFailure failure = open_board_periods(context); failure.code != FailureCode::complete) {
    return report_failure(context, failure.code, failure.reason);
  }

  write_bulletin_head(context.bulletins, context.settings.title_1.view(), context.settings.title_2.view(),
                      bulletin_date(context.clock), kBanner);
  const HeaderRules rules =
      header_rules(context.tally.stamp, context.settings, context.clock.run_date, context.clock.run_time);
  LogScan scan(context.activity_log, rules);
  context.reporter.walk(context, scan, rules);
  // Only the real end of the log ends the scan: a read error would lose every session
  // after it for good, once the stamp moved past them.
  if (context.activity_log.error() != 0) {
    return report_failure(context, FailureCode::log_missing,
                          file_reason("ACTIVITY.LOG", "cannot read", context.activity_log.error()));
  }
  context.reporter.log_walked(context);

  console_write(console, "\nBuilding bulletin files...\n");
  const Rankings rankings =
      build_rankings(context.tally, context.settings.rank_rows, context.periods.names_left_out());
  write_ranking_rows(context.bulletins, rankings, context.settings.rank_rows);
  write_bulletin_foot(context.bulletins);
  build_period_files(context);
  context.reporter.periods_built(context);
  console_write(console, "\n\n");
  write_stamp(context.tally, context.clock.run_date, context.clock.run_time);

  code = context.files.finish(context);
  context.reporter.ended(context, code);
  return code;
}

}  // namespace

FailureCode run_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                      const RunOptions& options) {
  CommittingBoard files;
  ConsoleReporter reporter;
  RunContext context(console, files, reporter);
  return drive(context, board_dir, clock, options);
}

CheckResult check_board(const std::string& board_dir, const ClockSource& clock, const RunOptions& options) {
  // The run's progress is dropped; why it would fail is in the report, and kept for
  // standard error too.
  Console quiet;
  quiet.broken = true;
  CheckReport report;
  LookOnlyBoard files;
  CheckReporter reporter(report);
  RunContext context(quiet, files, reporter);
  (void)drive(context, board_dir, clock, options);
  return CheckResult{check_status(report), check_text(report), quiet.errors};
}

FailureCode preview_board(const std::string& board_dir, const ClockSource& clock, Console& console,
                          PreviewStyle style, std::string* screen, const RunOptions& options) {
  LookOnlyBoard files;
  PreviewReporter reporter(style, screen);
  RunContext context(console, files, reporter);
  return drive(context, board_dir, clock, options);
}

}  // namespace veltrix
