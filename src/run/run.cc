#include "run/run_context.h"

#include <sys/file.h>

#include <cerrno>

#include "log/activity_scan.h"
#include "text/files.h"

namespace veltrix {
namespace {

constexpr std::size_t kLogBufferSize = 1 << 20;
constexpr std::size_t kConfigBufferSize = 4096;

std::string board_file(const RunContext& context, std::string_view name) {
  std::string path = context.board_dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

void close_files(RunContext& context) {
  close_reader(context.activity_log);
  close_reader(context.config_file);
  close_writer(context.bulletins.plain);
  close_writer(context.bulletins.colour);
  close_tally(context.tally_file);
  close_writer(context.error_log);
}

// Shows the failure, records it in the error log and closes every file. The tally is
// never committed on this path, so VELTRIX.DAT keeps what it held before the run.
void report_failure(RunContext& context, FailureCode code) {
  std::string_view message = failure_message(code);
  console_write(context.console, message);
  console_write(context.console, "\n");
  write_text(context.error_log, context.clock.error_date);
  write_text(context.error_log, "\n");
  write_text(context.error_log, message);
  write_text(context.error_log, "\n");
  close_files(context);
}

// Steps 4 to 9: the files in their order, then the tally, then the settings.
FailureCode start_run(RunContext& context) {
  int fd = open_for_reading(board_file(context, "ACTIVITY.LOG"));
  if (fd < 0) return FailureCode::log_missing;
  open_reader(context.activity_log, fd, kLogBufferSize);

  fd = open_for_reading(board_file(context, "VELTRIX.INI"));
  if (fd < 0) return FailureCode::config_missing;
  open_reader(context.config_file, fd, kConfigBufferSize);

  fd = open_for_writing(board_file(context, "VELTRIX.BBS"));
  if (fd < 0) return FailureCode::plain_bulletin_unavailable;
  open_writer(context.bulletins.plain, fd);

  fd = open_for_writing(board_file(context, "VELTRIX.SCR"));
  if (fd < 0) return FailureCode::colour_bulletin_unavailable;
  open_writer(context.bulletins.colour, fd);

  FailureCode code =
      open_tally(board_file(context, "VELTRIX.DAT"), context.tally_file, context.stamp);
  if (code != FailureCode::complete) return code;

  return read_settings(context.config_file, context.settings);
}

}  // namespace

FailureCode run_board(const std::string& board_dir, const RunClock& clock, Console& console,
                      const RunOptions& options) {
  RunContext context{board_dir, console, clock};
  console_write(console, "\n");
  console_write(console, kBanner);
  console_write(console, "\n");

  int fd = open_for_appending(board_file(context, "VELTRIX.ERR"));
  if (fd < 0) {
    console_write(console, failure_message(FailureCode::error_log_unavailable));
    console_write(console, "\n");
    console_flush(console);
    return FailureCode::error_log_unavailable;
  }
  open_writer(context.error_log, fd);
  // One run at a time on a board: a second copy started meanwhile (a nightly event and a
  // sysop by hand) waits here until the first has ended, and then counts only what the
  // first left uncounted. The lock goes with the file's closing, or with the process.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }

  FailureCode code = start_run(context);
  if (code != FailureCode::complete) {
    report_failure(context, code);
    console_flush(console);
    return code;
  }
  if (options.tally_index) build_tally_index(context.tally_file, context.tally_file.index);

  write_bulletin_head(context.bulletins, context.settings.title_1.view(),
                      context.settings.title_2.view(), context.clock, kBanner);
  scan_activity_log(context);
  context.rankings =
      build_rankings(context.tally_file, context.settings.rank_rows, context.console);
  write_ranking_rows(context.bulletins, context.rankings, context.settings.rank_rows);
  write_bulletin_foot(context.bulletins);
  console_write(console, "\n\n");
  write_stamp(context.tally_file, context.clock.run_date, context.clock.run_time);

  // The bulletins are the board's to show, whatever became of their writes; the tally
  // must reach the disk, or the run is a failure.
  close_writer(context.bulletins.plain);
  close_writer(context.bulletins.colour);
  if (!commit_tally(context.tally_file)) {
    report_failure(context, FailureCode::tally_unavailable);
    console_flush(console);
    return FailureCode::tally_unavailable;
  }
  close_files(context);
  console_flush(console);
  return FailureCode::complete;
}

}  // namespace veltrix
