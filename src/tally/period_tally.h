// The tallies of the periods (this month and the one before, this year and the one
// before) that a board may keep beside the all-time VELTRIX.DAT: VXMONTH.DAT and
// VXYEAR.DAT. Each is DOS text of up to two tables, the current period's first, each a
// line that names its period ("[2026-12]", "[2026]") and then user lines laid out as the
// tally's (a name of 25 characters, the total and the best in five digits each).
//
// A session goes into the period of its header's date, not the run's. The run counts a
// session against the user's line of VELTRIX.DAT, and a period records it by that line's
// place, so it costs no look-up of its own; the names are joined with the period's file
// once, at the end of the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"
#include "tally/tally.h"
#include "text/user_name.h"

namespace veltrix {

enum class PeriodKind { month, year };

struct PeriodId {
  int year = 0;
  int month = 0;  // 1 to 12; 0 for a year
  bool operator==(const PeriodId&) const = default;
};

// The period of `kind` that holds the date (year, month), and the one before a period.
PeriodId period_of(PeriodKind kind, int year, int month);
PeriodId period_before(PeriodId id);

// "December 2026", "2026".
std::string period_name(PeriodId id);

// The header date's two year characters and two month characters, as they stand in its
// key (YY?MM?DD), in one word: what a period compares a session with.
inline std::uint32_t header_year_month(const char* date_key) {
  const char chars[4] = {date_key[0], date_key[1], date_key[3], date_key[4]};
  std::uint32_t word;
  std::memcpy(&word, chars, 4);
  return word;
}

struct PeriodUser {
  char name[UserName::kSize];
  std::uint32_t total = 0;  // written at most kCountCeiling, as the tally caps its totals
  std::uint16_t best = 0;
};

struct PeriodTable {
  PeriodId id;
  std::vector<PeriodUser> users;  // in file order: ties rank in this order
};

struct PeriodFile {
  std::vector<PeriodTable> tables;  // as the file holds them
  std::vector<Finding> warnings;    // lines left out, each `wrong`
};

// Reads a period file of `kind` called `file_name` (for the warnings). Lines it cannot
// take (a user line before any period line, a line that is neither, a period line of the
// other kind) are left out with a warning.
PeriodFile parse_period_file(std::string_view bytes, PeriodKind kind, const char* file_name);

// The file's bytes for the current period's table and the one before.
std::string period_file_bytes(const PeriodTable& current, const PeriodTable& last);

// What a run counts into the periods of one kind: the current one (the run's) and the
// one before; a session of any other period goes into neither.
struct PeriodCounter {
  std::uint32_t mask = 0;      // the part of header_year_month a period compares
  std::uint32_t keys[2] = {};  // header_year_month of the current period, the one before
  PeriodId ids[2];
  // Where the user lines of the run's users stand in VELTRIX.DAT, in order of their first
  // session in each period.
  std::vector<std::uint32_t> order[2];
};

// A user's counts in the periods of both kinds, by kind * 2 + period (0: current).
struct alignas(32) PeriodSlot {
  std::uint32_t total[4] = {};
  std::uint16_t best[4] = {};
};

struct PeriodRecorder {
  // By a user line's place in VELTRIX.DAT: over 36 in a tally of regular lines, whose
  // every line is 36 or 37 bytes long, else over 16 (a line that holds a name of 25 is
  // longer), so that no two lines share a slot.
  std::vector<PeriodSlot> slots;
  PeriodSlot sink{{1, 1, 1, 1}, {}};  // where a session of no kept period goes
  bool regular = false;
  PeriodCounter counters[2];
  std::size_t kinds = 0;  // counters in use
  // The last sessions given: each is added a few sessions later, or at the end, its slot
  // fetched into the processor's cache meanwhile. Added at once, the slot's load missed
  // the caches for most sessions (the log streaming through them): the periods took a
  // third of a run on the default benchmark board; added the next session, still a fifth.
  struct Waiting {
    std::size_t slot;
    std::uint32_t position;
    std::uint32_t year_month;
    std::uint16_t count;
  };
  static constexpr std::size_t kDepth = 8;
  Waiting waiting[kDepth] = {};
  std::size_t first_waiting = 0;
  std::size_t waiting_count = 0;
};

// Makes the recorder place its users as the lines of `tally` lie, before the run's first
// session.
inline void place_period_users(PeriodRecorder& recorder, const TallyStore& tally) {
  recorder.regular = tally_lines_stay(tally);
}

// Adds a counter of `kind` for a run on (year, month).
void add_period_counter(PeriodRecorder& recorder, PeriodKind kind, int year, int month);

void grow_period_recorder(PeriodRecorder& recorder, std::size_t slot);

inline void add_period_session(PeriodRecorder& recorder, std::size_t slot, std::uint32_t position,
                               std::uint32_t year_month, std::uint16_t count) {
  PeriodSlot& counts = recorder.slots[slot];
  for (std::size_t k = 0; k < recorder.kinds; ++k) {
    PeriodCounter& counter = recorder.counters[k];
    const std::uint32_t key = year_month & counter.mask;
    // Which period, chosen without a branch: the dates of a log that spans years (the
    // benchmark's) come in no order a branch could foresee. A session of neither period
    // goes into the sink, whose counts are never read.
    const bool current = key == counter.keys[0];
    const bool kept = current || key == counter.keys[1];
    const auto at_counts = reinterpret_cast<std::uintptr_t>(&counts);
    const auto at_sink = reinterpret_cast<std::uintptr_t>(&recorder.sink);
    const std::uintptr_t choose = 0 - static_cast<std::uintptr_t>(kept);
    PeriodSlot& target = *reinterpret_cast<PeriodSlot*>((at_counts & choose) | (at_sink & ~choose));
    const std::size_t which = current ? 0 : 1;
    const std::size_t at = 2 * k + which;
    if (target.total[at] == 0) counter.order[which].push_back(position);
    target.total[at] += count;
    target.best[at] = count > target.best[at] ? count : target.best[at];
  }
}

// Records a session of `count` messages dated `year_month` (header_year_month) whose user
// line of VELTRIX.DAT stands at `position`. Inline: it runs for every counted session.
inline void record_period_session(PeriodRecorder& recorder, std::size_t position, std::uint32_t year_month,
                                  std::uint16_t count) {
  const std::size_t slot = recorder.regular ? position / 36 : position >> 4;
  if (slot >= recorder.slots.size()) grow_period_recorder(recorder, slot);
  __builtin_prefetch(&recorder.slots[slot], 1);
  constexpr std::size_t kDepth = PeriodRecorder::kDepth;
  if (recorder.waiting_count == kDepth) {
    const PeriodRecorder::Waiting& first = recorder.waiting[recorder.first_waiting];
    add_period_session(recorder, first.slot, first.position, first.year_month, first.count);
    recorder.first_waiting = (recorder.first_waiting + 1) % kDepth;
    --recorder.waiting_count;
  }
  recorder.waiting[(recorder.first_waiting + recorder.waiting_count) % kDepth] =
      PeriodRecorder::Waiting{slot, static_cast<std::uint32_t>(position), year_month, count};
  ++recorder.waiting_count;
}

// Adds the sessions still waiting, once the walk is over.
void finish_period_sessions(PeriodRecorder& recorder);

// The table of the period `which` (0: current, 1: the one before) of the recorder's
// counter `kind`: the table of the same period in `file`, with the run's sessions added,
// their users' names read from the tally's bytes; a user new to it comes after the file's.
// The file's table is moved out of `file`.
PeriodTable period_table(PeriodFile& file, const PeriodRecorder& recorder, std::size_t kind, int which,
                         const TallyStore& tally);

}  // namespace veltrix
