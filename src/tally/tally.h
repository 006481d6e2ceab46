// The tally store: VELTRIX.DAT with its stamp and its user lines, held in memory for the
// run. The run opens it, records each counted session, reads the user lines for the
// rankings, writes the new stamp, and hands the new bytes to the commit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/board_dir.h"
#include "base/file_handle.h"
#include "base/finding.h"
#include "tally/tally_image.h"
#include "tally/tally_index.h"
#include "tally/user_line.h"
#include "text/line.h"
#include "text/user_name.h"

namespace veltrix {

// The stamp of the previous complete run, as read at start-up.
struct LastRunStamp {
  std::int32_t stamp_time = 0;  // HHMMSS
  char year[4] = {};            // the stamp's four-digit year
  char dash_key[9] = {};        // YY-MM-DD
  char slash_key[9] = {};       // YY/MM/DD
  char dot_key[9] = {};         // YY.MM.DD
};

// One user line in memory.
struct TallyRecord {
  char name[26] = {};
  std::uint16_t total = 0;
  std::uint16_t best = 0;
};

inline constexpr const char* kTallyName = "VELTRIX.DAT";
// A new tally is written under this name first and linked into place whole. A leftover
// one (a run killed meanwhile) is the run's to remove before it opens the tally.
inline constexpr const char* kNewTallyName = "VELTRIX.NEW";

// A whole line written over a short read moved every byte after it `delta` bytes on. `at`:
// the line's place (tally_line_position); `before`: what the moves before it added.
struct TallyMove {
  std::size_t at;
  std::size_t delta;
  std::size_t before;
};

// The store. Its members belong to the functions below.
struct TallyStore {
  FileHandle file;                  // the file, opened for update at start-up
  TallyImage image;                 // its bytes as this run has changed them, and as they lie on disk
  TallyIndex index;                 // user lines by name
  LastRunStamp stamp;               // read once at start-up
  bool first_stamp_due = false;     // an empty file: the image holds its first stamp, the
                                    // disk not yet
  bool absent = false;              // opened to look only: there is no tally yet, and the image
                                    // holds the one a run would create
  Refusal refusal = Refusal::none;  // with TallyOpenResult::refused
  std::vector<TallyMove> moves;     // by place; none in a tally of lines the run writes
};

enum class TallyOpenResult {
  opened,
  cannot_examine,  // the test whether it exists failed
  cannot_create,   // absent, and it could not be created with its first stamp
  cannot_open,     // it could not be opened for update
  refused,         // a name the board's rules refuse: `TallyStore::refusal` says which
  cannot_read,     // a read of it failed
  no_stamp,        // its first line is not 14 digits and a line end
};

struct TallyOptions {
  bool use_index = true;  // false: every look-up reads the tally line by line
  // Only look: nothing is created or changed, the file is opened for reading after the
  // tests an opening for update makes, and an absent tally is one in memory.
  bool look_only = false;
  // With `look_only`: the bytes to take in place of the file's (what a rollback from
  // the journal will put back), or null.
  const std::string* bytes = nullptr;
};

// Makes VELTRIX.DAT of `board` ready for the run: creates it, whole, with the first stamp
// line when absent, opens it for update, loads it and reads the stamp. An existing file
// that holds no line at all gets its first stamp in the image, with `first_stamp_due`
// set, for the caller to commit at once. On any result but `opened` the file is left as
// it was and `*error` holds the errno, where there is one.
TallyOpenResult open_tally(const BoardDir& board, const TallyOptions& options, TallyStore& store, int* error);

// What a check says of the tally as opened: its stamp and what it means, the users, and
// every line the run will not take as meant (not a name and two counts, a name that an
// earlier line already holds, a total at its ceiling). At most `most` lines of each
// kind are named, then their count.
std::vector<Finding> tally_findings(const TallyStore& store, std::size_t most);

// What recording a session did to the tally.
struct TallyOutcome {
  enum Kind { created, updated } kind = created;
  // The 25 characters of the name as the tally holds it: its line's first, in the
  // tally's bytes, so valid until the tally changes next (not copied: every counted
  // session shows it at once).
  const char* name = nullptr;
  std::uint16_t count = 0;  // the session's messages
};

// What a hint (tally_hint_slot) found out about a name, for the look-up of the same name
// that follows: its hash, computed once for both.
struct TallyHint {
  bool given = false;
  std::uint64_t hash = 0;
};

// tally_session in every case but its common one.
TallyOutcome tally_session_further(TallyStore& store, const UserName& name, std::uint16_t count,
                                   const TallyHint& hint);

// Adds a session of `count` messages (at least 1) to the user's line: the first line
// that holds the 25 characters of `name` anywhere is rewritten in place (its total
// capped at 65535, its best raised to the count), or a new line is appended. `hint` is
// what tally_hint_slot returned for `name`, or none.
// Inline where the hint was given, the map's one probe finds a line of the run's kind in
// a regular tally and its counts fit 16 bits, the common case: as one function, the
// sessions' recorder got it as a call for every session.
[[gnu::always_inline]] inline TallyOutcome tally_session(TallyStore& store, const UserName& name,
                                                         std::uint16_t count, const TallyHint& hint = {}) {
  using namespace tally_layout;
  const TallyIndex& index = store.index;
  // A hint is given only where the map is used. Where counted lines are in groups, their
  // changes of counts are told to the map (tally_session_further).
  if (hint.given && index.regular && !counts_move_groups(index) && index_applies(index, name.view(), hint.hash)) {
    const std::size_t position = find_user_line(store.image, index, name.view(), hint.hash);
    if (position != std::string::npos) {
      char* const line = store.image.bytes.data() + position;
      if (counts_fit_16_bits(line + kTotalOffset)) [[likely]] {
        keep_disk_bytes(store.image, position + kTotalOffset, position + kUserLineText);
        add_session_digits(line + kTotalOffset, count);
        return TallyOutcome{TallyOutcome::updated, line + kNameOffset, count};
      }
    }
  }
  return tally_session_further(store, name, count, hint);
}

// The place of a line whose bytes begin at `position` now: where it began before any
// short read was written over, which stays the line's own to the end of the run.
std::size_t tally_place_of(const TallyStore& store, std::size_t position);

// The place of the line of an outcome: where it begins in the tally's bytes, as they
// stood before any update of a short line moved the bytes after it (a line appended since
// as though it came after them). Two lines never share a place, and a line keeps its
// place to the end of the run.
inline std::size_t tally_line_position(const TallyStore& store, const TallyOutcome& outcome) {
  const std::size_t position = static_cast<std::size_t>(outcome.name - store.image.bytes.data());
  return store.moves.empty() ? position : tally_place_of(store, position);
}

// Where the line of place `place` begins in the tally's bytes now: its name stands there.
inline const char* tally_line_at(const TallyStore& store, std::size_t place) {
  std::size_t position = place;
  const auto after = std::lower_bound(store.moves.begin(), store.moves.end(), place,
                                      [](const TallyMove& move, std::size_t at) { return move.at < at; });
  if (after != store.moves.begin()) position += std::prev(after)->before + std::prev(after)->delta;
  return store.image.bytes.data() + position;
}

// True when every user line is a line as the run writes it, 36 or 37 bytes, and stays
// where it is for the rest of the run: every update rewrites its line's counts in place,
// and new lines go at the end. A tally with lines of other kinds may hold shorter lines,
// and a short line's update moves the lines after it.
inline bool tally_lines_stay(const TallyStore& store) { return store.index.usable && store.index.regular; }

// A hint that a session of `name` is about to be recorded: the slot of the map its
// look-up reads first is fetched meanwhile. Changes nothing. Given for each header that
// counts, before its session is read, it took 2% off the run on the default benchmark
// board (20k users) and 6 to 8% at 200k users, where the look-ups miss the processor's
// caches.
TallyHint tally_hint_slot(const TallyStore& store, const UserName& name);

// The second hint, once what tally_hint_slot fetched has had time to arrive: the user's
// line is fetched as well. Changes nothing.
void tally_hint_line(const TallyStore& store, const TallyHint& hint);

// Takes the user of a recorded session into `added` when the session added the user to
// the tally, else into `updated` unless `added` holds the user already.
inline void note_user(NameSet& added, NameSet& updated, const TallyOutcome& outcome) {
  UserName name;
  std::memcpy(name.chars, outcome.name, UserName::kSize);
  if (outcome.kind == TallyOutcome::created) {
    added.insert(name);
  } else if (added.count(name) == 0) {
    updated.insert(name);
  }
}

// The users already in the tally that a run updated, each counted once: for the line that
// sums up a quiet run.
class UpdatedUsers {
 public:
  // Made before the run's first session.
  explicit UpdatedUsers(const TallyStore& store);
  void note(const TallyStore& store, const TallyOutcome& outcome);
  std::size_t count() const;

 private:
  // In a tally whose lines stay where they are, by where the line lies: a bit for every
  // 36 bytes, the shortest line (a set of names took half again the time of a run on the
  // default benchmark board). Else by name.
  static constexpr std::size_t kShortestLine = tally_layout::kUserLineText + 1;
  bool by_line_;
  std::size_t lines_before_ = 0;  // the tally's bytes before the run: its lines lie there
  std::vector<std::uint64_t> lines_;
  NameSet added_;
  NameSet updated_;
};

inline void UpdatedUsers::note(const TallyStore& store, const TallyOutcome& outcome) {
  if (!by_line_) {
    note_user(added_, updated_, outcome);
    return;
  }
  // A line the run appended lies past the tally's bytes before it.
  const std::size_t position = tally_line_position(store, outcome);
  if (outcome.kind == TallyOutcome::updated && position < lines_before_) {
    const std::size_t slot = position / kShortestLine;
    lines_[slot / 64] |= std::uint64_t{1} << slot % 64;
  }
}

// Walks the user lines in file order: every read of the tally after the stamp line.
struct TallyLines {
  std::size_t position = 0;  // 0: before the stamp line
};
inline bool next_user_line(const TallyStore& store, TallyLines& lines, Line* line);

// The record of one user line: the name from characters 0 to 24, the counts from
// characters 25 to 29 and 30 to 34, each read as a number in 16 bits. A shorter line
// gives what its text holds (a name filled with spaces, counts read as far as they go).
TallyRecord parse_tally_line(const Line& line);

// The counts of parse_tally_line(line), for a line of at least 35 characters.
struct TallyCounts {
  std::uint16_t total = 0;
  std::uint16_t best = 0;
};
inline TallyCounts tally_line_counts(const Line& line) {
  using namespace tally_layout;
  // A line as the run writes it, its ten digits tested at once: the rankings read every
  // line of the tally.
  if (ten_digits(line.text + kTotalOffset)) {
    const LineCounts counts = read_ten_digits(line.text + kTotalOffset);
    return TallyCounts{static_cast<std::uint16_t>(counts.total), static_cast<std::uint16_t>(counts.best)};
  }
  const TallyRecord record = parse_tally_line(line);
  return TallyCounts{record.total, record.best};
}

// next_user_line past the stamp line of a regular tally (the map's build found it so, and
// every line the run writes keeps it so): each read is 35 characters and CR LF or a lone
// LF, taken without a search. Inline: the rankings walk every line; a call of the plain
// read for each took about a fifth of a run's fixed cost at 200k users.
bool next_user_line_read(const TallyStore& store, TallyLines& lines, Line* line);
inline bool next_user_line(const TallyStore& store, TallyLines& lines, Line* line) {
  if (!store.index.regular || lines.position == 0) return next_user_line_read(store, lines, line);
  using tally_layout::kUserLineText;
  const BigBytes& bytes = store.image.bytes;
  if (lines.position >= bytes.size()) return false;
  const char* p = bytes.data() + lines.position;
  line->text = p;
  line->length = kUserLineText;
  line->line_end = true;
  line->slack = false;
  line->raw_size = tally_layout::regular_line_step(p);
  lines.position += line->raw_size;
  return true;
}

// Replaces the stamp line, through its line end, with `run_date` and `run_time`, and
// gives back the map's memory: the stamp is written last, when no look-up follows.
void write_stamp(TallyStore& store, std::int32_t run_date, std::int32_t run_time);

// Whether the tally's bytes start with `mark`: with TallyOpenResult::no_stamp, what an
// editor may have put where the stamp line should begin.
inline bool tally_starts_with(const TallyStore& store, std::string_view mark) {
  return std::string_view(store.image.bytes).starts_with(mark);
}

// The tally's bytes as the run leaves them, for the commit, once the stamp is written
// (lines written over short ones are put in their places then).
inline std::string_view tally_bytes(const TallyStore& store) { return store.image.bytes; }

// A copy of what the tally holds now, at any point of the run.
inline std::string tally_text(const TallyStore& store) { return settled_bytes(store.image); }

// The tally on disk, for the commit: its length, and its bytes where they may differ from
// tally_bytes (see disk_pieces).
inline std::size_t tally_disk_size(const TallyStore& store) { return store.image.disk_size; }
inline std::vector<FilePiece> tally_disk_pieces(const TallyStore& store) { return disk_pieces(store.image); }

// Records that the tally's bytes reached the disk.
inline void tally_committed(TallyStore& store) {
  image_on_disk(store.image);
  store.first_stamp_due = false;
}

}  // namespace veltrix
