#include "tally/tally.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "tally/user_line.h"
#include "text/number.h"
#include "text/phrase.h"

namespace veltrix {
namespace {

using namespace tally_layout;

constexpr std::string_view kFirstStamp = "19800101000000\r\n";
static_assert(kFirstStamp.size() == kStampLineSize);

// The stamp format: date in eight digits, time in six, and the line end, as a text stream
// writes it (stamp_line(19800101, 0) in the image is kFirstStamp).
std::string stamp_line(std::int32_t date, std::int32_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%8.8ld%6.6ld\n", static_cast<long>(date), static_cast<long>(time));
  return text;
}

bool is_stamp_line(const Line& line) {
  if (!line.line_end || line.length != kStampDigits) return false;
  for (std::size_t i = 0; i < kStampDigits; ++i) {
    if (!is_digit(line.text[i])) return false;
  }
  return true;
}

inline std::uint16_t read_count(const Line& line, std::size_t from) {
  if (line.length <= from) return 0;
  // The common case, a count in five digits as the run writes it.
  if (line.length >= from + kCountWidth) {
    const char* d = line.text + from;
    if (is_digit(d[0]) && is_digit(d[1]) && is_digit(d[2]) && is_digit(d[3]) && is_digit(d[4])) {
      return static_cast<std::uint16_t>(five_digits(d));
    }
  }
  std::size_t to = line.length < from + kCountWidth ? line.length : from + kCountWidth;
  return static_cast<std::uint16_t>(read_number(line.text + from, line.text + to));
}

void read_stamp(const Line& line, LastRunStamp& stamp) {
  const char* c = line.text;
  stamp.stamp_time = read_number(c + kStampDateDigits, c + kStampDigits);
  std::memcpy(stamp.year, c, 4);
  const char separators[3] = {'-', '/', '.'};
  char* keys[3] = {stamp.dash_key, stamp.slash_key, stamp.dot_key};
  for (int k = 0; k < 3; ++k) {
    char* key = keys[k];
    key[0] = c[2];
    key[1] = c[3];
    key[2] = separators[k];
    key[3] = c[4];
    key[4] = c[5];
    key[5] = separators[k];
    key[6] = c[6];
    key[7] = c[7];
    key[8] = '\0';
  }
}

// The ten digits of the counted read at `position`, about to change: its bytes on disk
// are kept first, unless the read is held apart (its place was kept when it was).
inline char* counts_to_change(TallyImage& image, std::size_t position) {
  char* const text = counted_text(image, position);
  if (text == image.bytes.data() + position)
    keep_disk_bytes(image, position + kTotalOffset, position + kUserLineText);
  return text + kTotalOffset;
}

// The line of `place` now begins `before` bytes on, where moves came before it: takes
// `added` (places, each with what its line grew) among the moves.
void add_moves(TallyStore& store, const std::vector<TallyMove>& added) {
  std::vector<TallyMove>& moves = store.moves;
  const std::size_t old_count = moves.size();
  moves.insert(moves.end(), added.begin(), added.end());
  std::inplace_merge(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(old_count), moves.end(),
                     [](const TallyMove& a, const TallyMove& b) { return a.at < b.at; });
  std::size_t before = 0;
  for (TallyMove& move : moves) {
    move.before = before;
    before += move.delta;
  }
}

// Puts the reads held apart in their places in the tally's bytes (settle_rewritten): the
// map's positions and the lines' places follow. Returns where the read at `position`
// (one not held apart) begins now.
std::size_t settle_tally(TallyStore& store, std::size_t position) {
  if (store.image.rewritten.empty()) return position;
  std::vector<TallyMove> added;
  added.reserve(store.image.rewritten.size());
  const std::vector<ImageShift> shifts = settle_rewritten(store.image);
  std::size_t moved = position;
  for (const ImageShift& shift : shifts) {
    added.push_back(TallyMove{tally_place_of(store, shift.position), shift.delta, 0});
    if (shift.position < position) moved += shift.delta;
  }
  add_moves(store, added);
  if (store.index.usable) index_after_settle(store.image, store.index, shifts);
  return moved;
}

// Changes the counts of the read at `position` in place, by `write`: in a tally whose map
// keeps counted reads in groups by their characters (counts_move_groups), a member moves
// with its new digits.
template <typename Write>
[[gnu::always_inline]] inline void change_counts(TallyStore& store, std::size_t position, Write write) {
  if (!counts_move_groups(store.index)) [[likely]] {
    write();
    return;
  }
  const GroupedCounts before = grouped_before_update(store.image, store.index, position);
  write();
  grouped_after_update(store.image, store.index, position, before);
}

// The update of a line of at least 35 characters at `position`: the name stays as it
// stands, and only the ten digits of the counts change. The name shown is the line's own
// first 25 characters (a matched line holds the 25 characters of a name, so it has them).
// Inline: it runs for every counted session, and a call cost more than its work.
inline TallyOutcome rewrite_counts(TallyStore& store, std::size_t position, unsigned old_total, unsigned old_best,
                                   std::uint16_t count) {
  char* const digits = counts_to_change(store.image, position);
  const NewCounts counts = add_session(old_total, old_best, count);
  change_counts(store, position, [&] { put_ten_digits(digits, counts.total, counts.best); });
  return TallyOutcome{TallyOutcome::updated, store.image.bytes.data() + position + kNameOffset, count};
}

TallyOutcome update_line(TallyStore& store, std::size_t position, const Line& line, std::uint16_t count) {
  const std::uint16_t old_total = read_count(line, kTotalOffset);
  const std::uint16_t old_best = read_count(line, kBestOffset);
  if (line.length >= kUserLineText) return rewrite_counts(store, position, old_total, old_best, count);

  const NewCounts counts = add_session(old_total, old_best, count);
  const UserLineText new_line = make_user_line(line.text + kNameOffset, counts.total, counts.best);
  // A short, hand-edited line: its text gives way to the whole new line, held apart from
  // the bytes until they are settled, where it can be (rewrite_apart)...
  if (rewrite_apart(store.image, position, line, new_line.chars)) {
    return TallyOutcome{TallyOutcome::updated, store.image.bytes.data() + position + kNameOffset, count};
  }
  // ...else written in the bytes (the caller settled them first: settle_before_rewrite),
  // and a line that ran to the end of the input without a line end gets one.
  const std::string_view text(new_line.chars, kUserLineText);
  const std::size_t end = input_end(store.image);
  const bool ran_to_end = position + line.raw_size == end && store.image.bytes[end - 1] != '\n';
  const std::size_t place = tally_place_of(store, position);
  const std::size_t old_size = store.image.bytes.size();
  replace_image_bytes(store.image, position, line.length, text);
  if (ran_to_end) replace_image_bytes(store.image, end + text.size() - line.length, 0, "\n");
  // The lines after it moved: their places stay.
  add_moves(store, {TallyMove{place, store.image.bytes.size() - old_size, 0}});
  return TallyOutcome{TallyOutcome::updated, store.image.bytes.data() + position + kNameOffset, count};
}

// Before the update of the read `line` at `position`: where a short read cannot have its
// line held apart (rewrite_apart), the reads held apart are settled first, and the read
// is read again. Returns where it begins then.
std::size_t settle_before_rewrite(TallyStore& store, std::size_t position, Line& line) {
  if (line.length >= kUserLineText || can_rewrite_apart(store.image, position, line) ||
      store.image.rewritten.empty()) {
    return position;
  }
  position = settle_tally(store, position);
  read_image_line(store.image, position, kReadCapacity, &line);
  return position;
}

// The update of a line the map found: in a regular tally every user line is 35
// characters with digits in columns 25 to 34 (the map is only used then, and every line
// the run writes keeps it so), so the counts are taken without a test. The same result
// as update_line, for about half its work.
// A count above 65535, which only a hand edit writes, reads as its low 16 bits, as
// every other read of the line takes it; the sum of the digits would not give that. Rare:
// kept out of the common path.
[[gnu::noinline]] TallyOutcome update_wide_counts(TallyStore& store, std::size_t position, std::uint16_t count) {
  const char* const line = counted_text(store.image, position);
  return rewrite_counts(store, position, five_digits(line + kTotalOffset) & 0xFFFFu,
                        five_digits(line + kBestOffset) & 0xFFFFu, count);
}

[[gnu::always_inline]] inline TallyOutcome update_regular_line(TallyStore& store, std::size_t position,
                                                               std::uint16_t count) {
  if (!tally_layout::counts_fit_16_bits(counted_text(store.image, position) + kTotalOffset)) [[unlikely]] {
    return update_wide_counts(store, position, count);
  }
  char* const digits = counts_to_change(store.image, position);
  change_counts(store, position, [&] { add_session_digits(digits, count); });
  return TallyOutcome{TallyOutcome::updated, store.image.bytes.data() + position + kNameOffset, count};
}

TallyOutcome append_line(TallyStore& store, const UserName& name, std::uint16_t count) {
  TallyImage& image = store.image;
  // Two lines must never run together.
  if (!image.bytes.empty() && image.bytes.back() != '\n') append_image_text(image, "\n");
  const std::size_t position = image.bytes.size();
  const UserLineText line = make_user_line(name.chars, count, count);
  append_image_text(image, std::string_view(line.chars, kUserLineText));
  append_image_text(image, "\n");
  // Past a byte 26 the line is never read, and stays out of the map.
  if (store.index.usable && store.index.appends_read) add_user_line(image, store.index, position);
  return TallyOutcome{TallyOutcome::created, image.bytes.data() + position + kNameOffset, count};
}

// Writes the first stamp line into the new, empty `file`, flushes and closes it.
bool write_first_stamp(FileHandle& file) {
  const bool written = write_all(file.get(), kFirstStamp.data(), kFirstStamp.size()) && sync_file(file.get());
  return file.close() && written;
}

// Creates an absent tally, whole: its first stamp line goes to a file of its own, which
// is flushed and then linked into place, so VELTRIX.DAT never exists with part of a line.
bool create_tally(const BoardDir& board) {
  const int dir = board.dir.get();
  FileHandle file = open_in_board(board, kNewTallyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!file.is_open()) return false;
  const bool made = write_first_stamp(file) && ::linkat(dir, kNewTallyName, dir, kTallyName, 0) == 0;
  const int error = errno;
  // Once linked, a temporary name that will not go is only a leftover: the next run
  // removes it.
  (void)::unlinkat(dir, kNewTallyName, 0);
  if (!made) {
    errno = error;
    return false;
  }
  return sync_board_dir(board);
}

// Creates the file a dangling link of the sysop's points to, through the link.
bool create_through_link(const BoardDir& board, OpenFailure* failure) {
  FileHandle file = open_board_file(board, kTallyName, OpenMode::append, failure);
  if (!file.is_open()) return false;
  const bool made = write_first_stamp(file);
  if (!made) failure->error = errno;
  return made;
}

// Takes the tally's bytes, as read, for the image and reads the stamp.
TallyOpenResult load_tally(const TallyOptions& options, BigBytes bytes, TallyStore& store);

// Looks at the tally without changing it: read into `bytes`, or absent, or why a run
// could not open it.
TallyOpenResult look_at_tally(const BoardDir& board, const TallyOptions& options, TallyStore& store,
                              BigBytes& bytes, int* error) {
  OpenFailure failure;
  if (!look_at_board_file(board, kTallyName, OpenMode::update, &store.file, &failure)) {
    if (failure.error != ENOENT) {
      *error = failure.error;
      store.refusal = failure.refusal;
      return failure.refused() ? TallyOpenResult::refused : TallyOpenResult::cannot_open;
    }
    if (!may_create_in(board)) {
      *error = errno;
      return TallyOpenResult::cannot_create;
    }
    store.absent = true;
    bytes.clear();
    return TallyOpenResult::opened;
  }
  if (options.bytes != nullptr) {
    bytes.assign(*options.bytes);
  } else if (!read_whole_file_with_room(store.file.get(), bytes)) {
    *error = errno;
    return TallyOpenResult::cannot_read;
  }
  return TallyOpenResult::opened;
}

}  // namespace

TallyOpenResult open_tally(const BoardDir& board, const TallyOptions& options, TallyStore& store, int* error) {
  *error = 0;
  BigBytes bytes;
  if (options.look_only) {
    const TallyOpenResult looked = look_at_tally(board, options, store, bytes, error);
    if (looked != TallyOpenResult::opened) return looked;
    return load_tally(options, std::move(bytes), store);
  }
  struct stat st;
  if (::fstatat(board.dir.get(), kTallyName, &st, 0) != 0) {
    *error = errno;
    // Only "no such file" makes the tally absent: any other answer may hide a real one.
    if (errno != ENOENT) return TallyOpenResult::cannot_examine;
    OpenFailure failure;
    const bool dangling_link = ::fstatat(board.dir.get(), kTallyName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool created = dangling_link ? create_through_link(board, &failure) : create_tally(board);
    if (!created) {
      *error = dangling_link ? failure.error : errno;
      store.refusal = failure.refusal;
      return failure.refused() ? TallyOpenResult::refused : TallyOpenResult::cannot_create;
    }
    *error = 0;
  }
  OpenFailure failure;
  store.file = open_board_file(board, kTallyName, OpenMode::update, &failure);
  if (!store.file.is_open()) {
    *error = failure.error;
    store.refusal = failure.refusal;
    return failure.refused() ? TallyOpenResult::refused : TallyOpenResult::cannot_open;
  }
  // Room for as many bytes again: appended lines do not move the image, and at 200k
  // users a run no longer copies its 5 MB into a fresh buffer of 10 MB, partly on 4 KiB
  // pages. There the run's page faults went from about 1330 to 270 and its time down 2%
  // (median of per-round ratios, 15 alternating rounds).
  if (!read_whole_file_with_room(store.file.get(), bytes)) {
    *error = errno;
    return TallyOpenResult::cannot_read;
  }
  return load_tally(options, std::move(bytes), store);
}

namespace {

TallyOpenResult load_tally(const TallyOptions& options, BigBytes bytes, TallyStore& store) {
  load_tally_image(std::move(bytes), store.image);

  // A file without a single line would put the first user line where the stamp belongs:
  // it gets its first stamp line, like a new file.
  if (store.image.bytes.empty()) {
    replace_image_bytes(store.image, 0, 0, stamp_line(19800101, 0));
    store.first_stamp_due = true;
  }

  Line line;
  if (!read_image_line(store.image, 0, kReadCapacity, &line) || !is_stamp_line(line)) {
    return TallyOpenResult::no_stamp;
  }
  read_stamp(line, store.stamp);
  if (options.use_index) build_tally_index(store.image, store.index);
  return TallyOpenResult::opened;
}

}  // namespace

TallyRecord parse_tally_line(const Line& line) {
  TallyRecord record;
  std::size_t name_size = line.length < kNameWidth ? line.length : kNameWidth;
  std::memset(record.name, ' ', kNameWidth);
  std::memcpy(record.name, line.text, name_size);
  record.name[kNameWidth] = '\0';
  record.total = read_count(line, kTotalOffset);
  record.best = read_count(line, kBestOffset);
  return record;
}

bool next_user_line_read(const TallyStore& store, TallyLines& lines, Line* line) {
  if (lines.position == 0) {
    if (!read_image_line(store.image, 0, kReadCapacity, line)) return false;
    lines.position = line->raw_size;
    if (store.index.regular) return next_user_line(store, lines, line);
  }
  if (!read_image_line(store.image, lines.position, kReadCapacity, line)) return false;
  lines.position += line->raw_size;
  return true;
}

void write_stamp(TallyStore& store, std::int32_t run_date, std::int32_t run_time) {
  // The stamp is the run's last change: the map has served every look-up, and its memory
  // goes back before the bytes are settled and the commit copies the tally's old bytes
  // into the journal (at 1M users and 1M sessions, 139 MB at the peak with the map kept,
  // 16 MB + 3 x the tally allowing 127). Look-ups after this read the tally line by line.
  store.index = TallyIndex{};
  settle_tally(store, 0);
  Line line;
  std::size_t first_line = 0;
  if (read_image_line(store.image, 0, kReadCapacity, &line)) first_line = line.raw_size;
  replace_image_bytes(store.image, 0, first_line, stamp_line(run_date, run_time));
}

TallyHint tally_hint_slot(const TallyStore& store, const UserName& name) {
  if (!store.index.usable) return {};
  const TallyHint hint{true, hash_user_name(name.view())};
  expect_user_line(store.index, hint.hash);
  return hint;
}

void tally_hint_line(const TallyStore& store, const TallyHint& hint) {
  if (hint.given && store.index.usable) fetch_user_line(store.image, store.index, hint.hash);
}

// A tally the map does not cover: read line by line, as it lies. A function of its own,
// so that the map's path, taken for every counted session, is small enough to be
// inlined where sessions are recorded.
std::size_t tally_place_of(const TallyStore& store, std::size_t position) {
  // The line at a move's place now begins `before` bytes past it: a line past that moved
  // with it. Those places, so moved, stand in order.
  const std::vector<TallyMove>& moves = store.moves;
  const auto at = std::lower_bound(moves.begin(), moves.end(), position,
                                   [](const TallyMove& move, std::size_t p) { return move.at + move.before < p; });
  if (at != moves.end()) return position - at->before;
  return moves.empty() ? position : position - (moves.back().before + moves.back().delta);
}

UpdatedUsers::UpdatedUsers(const TallyStore& store) : by_line_(tally_lines_stay(store)) {
  if (!by_line_) return;
  lines_before_ = store.image.bytes.size();
  lines_.assign(lines_before_ / kShortestLine / 64 + 1, 0);
}

std::size_t UpdatedUsers::count() const {
  std::size_t updated = updated_.size();
  for (std::uint64_t word : lines_) updated += static_cast<std::size_t>(std::popcount(word));
  return updated;
}

TallyOutcome tally_session_by_lines(TallyStore& store, const UserName& name, std::uint16_t count) {
  TallyLines lines;
  Line line;
  while (next_user_line(store, lines, &line)) {
    if (contains(line.text, line.length, name.view())) {
      return update_line(store, settle_before_rewrite(store, lines.position - line.raw_size, line), line, count);
    }
  }
  return append_line(store, name, count);
}

// A look-up that may find the name anywhere in a read: in a tally with lines of other
// kinds than the run's own, or for a name that ends in a digit.
[[gnu::noinline]] TallyOutcome tally_session_anywhere(TallyStore& store, const UserName& name, std::uint16_t count,
                                                      std::uint64_t hash) {
  TallyIndex& index = store.index;
  std::size_t position = find_name_anywhere(store.image, index, name.view(), hash);
  if (position == std::string::npos) return append_line(store, name, count);
  // A line as the run writes it keeps no windows, even among reads of other kinds; nor does
  // one held apart, which is one.
  if (is_rewritten(store.image, position)) return update_regular_line(store, position, count);
  const char* const text = store.image.bytes.data() + position;
  const std::size_t avail = input_end(store.image) - position;
  if (index.regular || regular_line_size(text, avail) != 0) return update_regular_line(store, position, count);
  if (avail >= kUserLineText && tally_kernels::counted(text)) {
    // A counted read longer than a line of the run's kind (blanks after its counts): its
    // counts change in place as a line's do, and its windows over them move, without the
    // read split again. The edited line of a benchmark board is its most active user's.
    const std::size_t windows = windows_before_update(store.image, index, position);
    const TallyOutcome outcome = update_regular_line(store, position, count);
    if (windows != std::string::npos) windows_after_update(store.image, index, windows);
    return outcome;
  }
  Line line;
  read_image_line(store.image, position, kReadCapacity, &line);
  if (line.length < kUserLineText) {
    windows_before_rewrite(index, position);
    position = settle_before_rewrite(store, position, line);
    const std::size_t old_end = position + line.raw_size;
    const std::size_t old_size = store.image.bytes.size();
    const TallyOutcome outcome = update_line(store, position, line, count);
    if (is_rewritten(store.image, position)) {
      // Held apart, the whole line written is a counted read like any other, and nothing
      // moves until the last read of another kind is gone: the bytes are settled then, once,
      // and the tally is regular.
      if (rewritten_read(store.image, position).line_end) {
        odd_read_now_regular(store.image, index, position);
      } else {
        odd_read_now_counted(store.image, index, position);
      }
      if (index.odd_reads == 0 && store.image.first_mark == std::string::npos) {
        position = settle_tally(store, position);
        return TallyOutcome{TallyOutcome::updated, store.image.bytes.data() + position + kNameOffset, count};
      }
      return outcome;
    }
    // Written in the bytes, the whole line moves every byte after it: the map's positions
    // past it move as well, or, where the reads after it may have changed, the map is
    // built anew.
    if (!rewritten_in_place(store.image, index, position, old_end, old_size)) build_tally_index(store.image, index);
    return outcome;
  }
  const std::size_t windows = windows_before_update(store.image, index, position);
  const TallyOutcome outcome = update_line(store, position, line, count);
  if (windows != std::string::npos) windows_after_update(store.image, index, windows);
  // Counts typed with a blank, now in digits: a line as the run writes it, from now on.
  if (line.length == kUserLineText && line.line_end &&
      regular_line_size(store.image.bytes.data() + position, input_end(store.image) - position) != 0) {
    odd_read_now_regular(store.image, index, position);
  }
  return outcome;
}

TallyOutcome tally_session_further(TallyStore& store, const UserName& name, std::uint16_t count,
                                   const TallyHint& hint) {
  const TallyIndex& index = store.index;
  if (!index.usable) return tally_session_by_lines(store, name, count);
  // A hint is given wherever the map is used (tally_hint_slot).
  const std::uint64_t hash = hint.given ? hint.hash : hash_user_name(name.view());
  if (!index_applies(index, name.view(), hash)) return tally_session_anywhere(store, name, count, hash);
  const std::size_t position = find_user_line(store.image, index, name.view(), hash);
  if (position == std::string::npos) return append_line(store, name, count);
  // The windows of a read of another kind over its counts move with an update.
  if (!index.regular && index.windows.live != 0 && counted_read_keeps_windows(store.image, position)) {
    return tally_session_anywhere(store, name, count, hash);
  }
  return update_regular_line(store, position, count);
}

}  // namespace veltrix
