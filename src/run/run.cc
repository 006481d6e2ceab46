#include "run/run.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "commit/commit.h"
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

std::string board_file(const RunContext& context, std::string_view name) {
  std::string path = context.board_dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Shows the failure and records it in the error log. Every file closes as the context
// goes; the tally is never committed on this path, so VELTRIX.DAT keeps what it held.
FailureCode report_failure(RunContext& context, FailureCode code) {
  const std::string_view message = failure_message(code);
  console_write(context.console, message);
  console_write(context.console, "\n");
  std::string record;
  append_text_mode(record, context.clock.error_date);
  append_text_mode(record, "\n");
  append_text_mode(record, message);
  append_text_mode(record, "\n");
  (void)write_all(context.error_log.get(), record.data(), record.size());
  console_flush(context.console);
  return code;
}

FailureCode tally_failure(TallyOpenResult) { return FailureCode::tally_unavailable; }

// The files in their order, then the tally, then the settings.
FailureCode open_board(RunContext& context, const RunOptions& options) {
  FileHandle file = open_for_reading(board_file(context, "ACTIVITY.LOG"));
  if (!file.is_open()) return FailureCode::log_missing;
  context.activity_log = TextReader(std::move(file), kLogBufferSize);

  file = open_for_reading(board_file(context, "VELTRIX.INI"));
  if (!file.is_open()) return FailureCode::config_missing;
  context.config_file = TextReader(std::move(file), kConfigBufferSize);

  context.plain_bulletin = open_for_writing(board_file(context, "VELTRIX.BBS"));
  if (!context.plain_bulletin.is_open()) return FailureCode::plain_bulletin_unavailable;
  context.colour_bulletin = open_for_writing(board_file(context, "VELTRIX.SCR"));
  if (!context.colour_bulletin.is_open()) return FailureCode::colour_bulletin_unavailable;

  TallyOptions tally_options;
  tally_options.use_index = options.tally_index;
  const TallyOpenResult tally =
      open_tally(board_file(context, "VELTRIX.DAT"), tally_options, context.tally);
  if (tally != TallyOpenResult::opened) return tally_failure(tally);

  if (read_settings(context.config_file, context.settings) != SettingsResult::read) {
    return FailureCode::config_error;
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

// The bulletins are the board's to show, whatever became of their writes; the tally
// must reach the disk, or the run is a failure.
bool commit_run(RunContext& context) {
  (void)write_whole_file(context.plain_bulletin.get(), context.bulletins.plain);
  (void)write_whole_file(context.colour_bulletin.get(), context.bulletins.colour);
  (void)context.plain_bulletin.close();
  (void)context.colour_bulletin.close();
  return replace_file(context.tally.path, context.tally.file.get(), tally_bytes(context.tally));
}

}  // namespace

FailureCode run_board(const std::string& board_dir, const RunClock& clock, Console& console,
                      const RunOptions& options) {
  RunContext context{board_dir, console, clock, {}, {}, {}, {}, {}, {}};
  console_write(console, "\n");
  console_write(console, kBanner);
  console_write(console, "\n");

  context.error_log = open_for_appending(board_file(context, "VELTRIX.ERR"));
  if (!context.error_log.is_open()) {
    console_write(console, failure_message(FailureCode::error_log_unavailable));
    console_write(console, "\n");
    console_flush(console);
    return FailureCode::error_log_unavailable;
  }
  // One run at a time on a board: a second copy started meanwhile (a nightly event and a
  // sysop by hand) waits here until the first has ended, and then counts only what the
  // first left uncounted. The lock goes with the file's closing, or with the process.
  while (::flock(context.error_log.get(), LOCK_EX) != 0 && errno == EINTR) {
  }

  FailureCode code = open_board(context, options);
  if (code != FailureCode::complete) return report_failure(context, code);

  write_bulletin_head(context.bulletins, context.settings.title_1.view(),
                      context.settings.title_2.view(), bulletin_date(context.clock), kBanner);

  const HeaderRules rules =
      header_rules(context.tally.stamp, context.settings, context.clock.year);
  LogScan scan(context.activity_log, rules);
  for (ScanEvent event; next_scan_event(scan, &event);) {
    if (event.kind == ScanEvent::header_candidate) {
      console_write(console, ".");
      if (event.counts) tally_expect(context.tally, event.name);
    } else {
      print_outcome(console, tally_session(context.tally, event.name, event.count));
    }
  }

  console_write(console, "\nBuilding bulletin files...\n");
  context.rankings = build_rankings(context.tally, context.settings.rank_rows);
  write_ranking_rows(context.bulletins, context.rankings, context.settings.rank_rows);
  write_bulletin_foot(context.bulletins);
  console_write(console, "\n\n");
  write_stamp(context.tally, context.clock.run_date, context.clock.run_time);

  if (!commit_run(context)) return report_failure(context, FailureCode::tally_unavailable);
  console_flush(console);
  return FailureCode::complete;
}

}  // namespace veltrix
