// The two rankings of the bulletins, built from the whole tally.
#pragma once

#include <cstdint>

#include "bulletin/left_out.h"
#include "tally/tally.h"

namespace veltrix {

constexpr std::uint16_t kMaxRankRows = 99;

struct RankEntry {
  char user[UserName::kSize];  // the name as it stands at the start of its tally line
  std::uint16_t messages = 0;  // 0: the slot is empty
};

// Counts never rise from one slot to the next, the filled slots run from slot 0, and
// equal counts stand in tally-file order.
struct RankTable {
  RankEntry slots[kMaxRankRows];
};

struct Rankings {
  RankTable most_sent;     // by total
  RankTable best_session;  // by best
};

// Enters (user, value) into the first `rank_rows` slots of `table`: above the first
// slot whose count is smaller, pushing the last entry out; a value no slot is smaller
// than (0 among them) leaves the table as it was.
void insert_ranked(RankTable& table, std::uint16_t rank_rows, const char* user, std::uint16_t value);

// Ranks every user line of the tally in file order; lines whose text is shorter than a
// whole user line (hand-edited) hold no whole name and counts, and are left out, and so
// are the names of `left_out`, when given.
Rankings build_rankings(const TallyStore& tally, std::uint16_t rank_rows, const LeftOutNames* left_out = nullptr);

}  // namespace veltrix
