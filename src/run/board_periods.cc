/*
 * Takes the board's settings file and the month and year periods it asks for through a run.
 * open_board_periods comes first: it fills `context.periods` with the settings, the open handles
 * and the old bytes. build_period_files turns those and the recorder's counts into tables and new
 * bytes, which period_commit_files pairs with the old ones for the commit; close_period_files
 * follows that. period_findings and period_screens only read what the build left, so they need it
 * done before them. With no period asked for, the loops over `kinds` have nothing to do.
 */
#include "run/board_periods.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "base/period_names.h"
#include "bulletin/period_bulletin.h"
#include "run/banner.h"
#include "run/reasons.h"
#include "run/run_context.h"

namespace veltrix {
namespace {

// Opens `name` as the run takes its files and reads it whole.
bool open_and_read(RunContext& context, const char* name, FileHandle* file, std::string* bytes,
                   PeriodFailure* failure) {
  OpenFailure open_failure;
  if (!context.files.open_output(context, name, file, &open_failure)) {
    *failure = PeriodFailure{FailureCode::tally_unavailable, why_not_opened(context, name, open_failure)};
    return false;
  }
  // Bytes that the run already holds for this name win over what the file has, so they are taken
  // before any read.
  if (const std::string* held = context.files.bytes_for(context, name)) {
    *bytes = *held;
    return true;
  }
  // An open that succeeds can still leave `file` closed. Nothing is read then, `bytes` stays as
  // the caller passed it (empty for a fresh PeriodFiles), and that is no failure.
  if (file->is_open() && !read_whole_file(file->get(), *bytes)) {
    *failure = PeriodFailure{FailureCode::tally_unavailable, file_reason(name, "cannot read", errno)};
    return false;
  }
  return true;
}

// A settings file of more than this is no settings file: its first bytes are read, and
// the rest is left out with a warning, so that a planted file of gigabytes costs the run
// no more memory than this.
constexpr std::size_t kMostConfigBytes = std::size_t{1} << 20;

// Reads up to `most` bytes of the file behind `fd`, and whether there were more.
bool read_at_most(int fd, std::size_t most, std::string& bytes, bool* more) {
  // One byte more than `most` is asked for, as that byte alone tells a file of exactly `most`
  // bytes from a longer one. With `most` 4 and a file of 10 bytes, 5 are read, `more` becomes true
  // and 4 are kept.
  bytes.assign(most + 1, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    // pread may give fewer bytes than asked for, so the loop goes on from `size` until the buffer
    // is full or a read gives 0, the file's end. A read that a signal broke off is tried again.
    const ssize_t n = ::pread(fd, bytes.data() + size, bytes.size() - size, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  *more = size > most;
  // Drops both the extra byte and the zeros that a short file left unfilled, so the parser sees
  // file bytes only.
  bytes.resize(std::min(size, most));
  return true;
}

PeriodFailure read_config(RunContext& context) {
  OpenFailure open_failure;
  FileHandle file = open_board_file(context.board, kBoardConfigName, OpenMode::read, &open_failure);
  if (!file.is_open()) {
    // Only a plain "no such file" means a board without settings, and the run goes on with the
    // defaults. A file that was refused or that fails to open in another way stops the run, since
    // its settings would otherwise be passed over in silence.
    if (!open_failure.refused() && open_failure.error == ENOENT) return {};
    return PeriodFailure{FailureCode::config_error, why_not_opened(context, kBoardConfigName, open_failure)};
  }
  std::string bytes;
  bool more = false;
  if (!read_at_most(file.get(), kMostConfigBytes, bytes, &more)) {
    return PeriodFailure{FailureCode::config_error, file_reason(kBoardConfigName, "cannot read", errno)};
  }
  BoardPeriods& periods = context.periods;
  periods.config = parse_board_config(bytes);
  // The warning has to be in the list before config_read gets the settings, or the reporter would
  // not have it.
  if (more) {
    periods.config.warnings.push_back(
        Finding{kBoardConfigName, 0, true, "longer than 1 MiB: the rest of the file is left out"});
  }
  context.reporter.config_read(context, periods.config);
  // One folded name goes in for each excluded line, in the same order. period_findings relies on
  // that: it uses one index for both lists.
  for (const ExcludeLine& exclude : periods.config.excluded) {
    periods.left_out.names.push_back(fold_name(exclude.name));
  }
  return {};
}

// A period file that is another file of the run under a second name (a link made by
// hand) would be written twice in one commit, each time over the other's bytes: the run
// refuses it.
PeriodFailure same_file_as_another(const RunContext& context) {
  // Device and inode number together name a file whatever path led to it, so links are found by
  // comparing these and not the names.
  struct Opened {
    const char* name;
    struct stat st;
  };
  std::vector<Opened> opened;
  auto add = [&](const char* name, const FileHandle& file) {
    Opened entry{name, {}};
    if (file.is_open() && ::fstat(file.get(), &entry.st) == 0) opened.push_back(entry);
  };
  add(kTallyName, context.tally.file);
  add("VELTRIX.BBS", context.plain_bulletin);
  add("VELTRIX.SCR", context.colour_bulletin);
  // The entries before this index are the all-time files that are open. They are compared with the
  // period files but not with each other.
  const std::size_t first_period = opened.size();
  for (const PeriodFiles& kind : context.periods.kinds) {
    for (std::size_t i = 0; i < PeriodFiles::kCount; ++i) add(kind.names[i], kind.files[i]);
  }
  // Each period file is held against all entries before it, which covers the all-time files and
  // the period files already passed, so each pair is looked at once. With 3 all-time files and 5
  // monthly ones open, j runs from 3 to 7.
  for (std::size_t j = first_period; j < opened.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (opened[i].st.st_dev == opened[j].st.st_dev && opened[i].st.st_ino == opened[j].st.st_ino) {
        return PeriodFailure{
            FailureCode::tally_unavailable,
            file_reason(opened[j].name,
                        std::string("is the same file as ") + opened[i].name + "; refusing to write it twice", 0)};
      }
    }
  }
  return {};
}

}  // namespace

// The settings are read first, as they decide which periods exist. The check for one file under
// two names comes last, when all handles are open. On a failure the files opened so far stay with
// their handles in `context.periods`.
PeriodFailure open_board_periods(RunContext& context) {
  if (PeriodFailure failure = read_config(context); failure.code != FailureCode::complete) return failure;
  BoardPeriods& periods = context.periods;
  for (const auto& [on, kind, names] : {std::tuple{periods.config.month, PeriodKind::month, &kMonthFileNames},
                                        std::tuple{periods.config.year, PeriodKind::year, &kYearFileNames}}) {
    if (!on) continue;
    // `files` refers into the vector, so it holds only until the next emplace_back, which is in
    // the next turn of the loop.
    PeriodFiles& files = periods.kinds.emplace_back();
    files.kind = kind;
    for (std::size_t i = 0; i < PeriodFiles::kCount; ++i) files.names[i] = (*names)[i];
    PeriodFailure failure;
    for (std::size_t i = 0; i < PeriodFiles::kCount; ++i) {
      if (!open_and_read(context, files.names[i], &files.files[i], &files.old_bytes[i], &failure)) return failure;
    }
    files.read = parse_period_file(files.old_bytes[0], kind, files.names[0]);
    context.reporter.found(context, files.read.warnings);
    // Counters are added in the order of `kinds`, month before year, so that the index `k` in
    // build_period_files means the same period in both. With only the year asked for, the year has
    // index 0.
    add_period_counter(periods.recorder, kind, context.clock.year, context.clock.month);
  }
  place_period_users(periods.recorder, context.tally);
  return same_file_as_another(context);
}

void build_period_files(RunContext& context) {
  BoardPeriods& periods = context.periods;
  // Has to come before the first period_table, which takes its counts from the same recorder.
  finish_period_sessions(periods.recorder);
  const BulletinDate date{context.clock.weekday, context.clock.day, context.clock.month, context.clock.year};
  const BulletinTexts texts{context.settings.title_1.view(), context.settings.title_2.view(), kBanner,
                            context.settings.rank_rows};
  for (std::size_t k = 0; k < periods.kinds.size(); ++k) {
    PeriodFiles& files = periods.kinds[k];
    for (int which = 0; which < 2; ++which) {
      files.tables[which] = period_table(files.read, periods.recorder, k, which, context.tally);
      BulletinPair pair = period_bulletin(files.tables[which], which == 1, date, texts, periods.left_out);
      // Slot 0 is the tally, so the bulletin pairs stand at 1 and 2 for the current period
      // (`which` 0) and at 3 and 4 for the one before (`which` 1), in the order of `names`.
      files.new_bytes[1 + 2 * which] = std::move(pair.plain);
      files.new_bytes[2 + 2 * which] = std::move(pair.colour);
    }
    // The tally file holds both periods, so it can be made only when both tables are done.
    files.new_bytes[0] = period_file_bytes(files.tables[0], files.tables[1]);
  }
}

// Needs the tables that build_period_files makes; before it they are empty and their ids unset.
std::vector<Finding> period_findings(const RunContext& context) {
  std::vector<Finding> findings;
  const BoardPeriods& periods = context.periods;
  for (const PeriodFiles& files : periods.kinds) {
    const bool month = files.kind == PeriodKind::month;
    auto table_text = [&](int which) {
      const std::size_t users = files.tables[which].users.size();
      return std::string(which == 0 ? (month ? "this month, " : "this year, ")
                                    : (month ? "last month, " : "last year, ")) +
             period_name(files.tables[which].id) + ", " + std::to_string(users) +
             (users == 1 ? " user" : " users") + " to " + files.names[1 + 2 * which] + " and " +
             files.names[2 + 2 * which];
    };
    findings.push_back(Finding{files.names[0], 0, false, "the run writes " + table_text(0) + "; " + table_text(1)});
  }
  // A name left out that no line of the tally holds: most likely a misspelling.
  std::vector<bool> matched(periods.left_out.names.size(), false);
  TallyLines lines;
  Line line;
  while (next_user_line(context.tally, lines, &line)) {
    // The tally's name is cut to the size of its field, or to the line's length when that is
    // shorter, and folded as the excluded names were, so that the two compare equal.
    const FoldedName name =
        fold_name(std::string_view(line.text, std::min<std::size_t>(line.length, UserName::kSize)));
    for (std::size_t i = 0; i < matched.size(); ++i) matched[i] = matched[i] || periods.left_out.names[i] == name;
  }
  // `matched`, the folded names and the excluded lines share one index, which leads back to the
  // name as written and to its line in the settings file.
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (matched[i]) continue;
    const ExcludeLine& exclude = periods.config.excluded[i];
    findings.push_back(Finding{kBoardConfigName, exclude.line, true,
                               "exclude \"" + exclude.name + "\" matches no user of the tally"});
  }
  return findings;
}

void period_commit_files(RunContext& context, std::vector<FilePiece>& pieces, std::vector<CommitFile>& files) {
  // The vector gets its full size before the loop because each CommitFile keeps a pointer to its
  // piece; growing it later would move the pieces. For the same reason the caller must leave
  // `pieces` unchanged while it uses `files`. What `pieces` held before is lost, while `files` is
  // only added to.
  pieces.assign(context.periods.kinds.size() * PeriodFiles::kCount, FilePiece{});
  std::size_t n = 0;
  for (PeriodFiles& kind : context.periods.kinds) {
    for (std::size_t i = 0; i < PeriodFiles::kCount; ++i, ++n) {
      pieces[n] = FilePiece{0, kind.old_bytes[i]};
      files.push_back(CommitFile{
          kind.names[i], kind.files[i].get(), kind.old_bytes[i].size(), {&pieces[n], 1}, kind.new_bytes[i]});
    }
  }
}

void close_period_files(RunContext& context) {
  for (PeriodFiles& kind : context.periods.kinds) {
    for (std::size_t i = 0; i < PeriodFiles::kCount; ++i) {
      // A failed close is told and the loop goes on, so the remaining files are still closed.
      if (!kind.files[i].close()) console_error(context.console, file_reason(kind.names[i], "cannot close", errno));
    }
  }
}

// Gives two screens for each period, the current one and then the one before. The pointers lead
// into `context.periods` and hold only while `kinds` and its strings are left alone.
std::vector<const std::string*> period_screens(const RunContext& context, bool colour) {
  std::vector<const std::string*> screens;
  for (const PeriodFiles& kind : context.periods.kinds) {
    screens.push_back(&kind.new_bytes[colour ? 2 : 1]);
    screens.push_back(&kind.new_bytes[colour ? 4 : 3]);
  }
  return screens;
}

}  // namespace veltrix
