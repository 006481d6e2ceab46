#include "bulletin/rankings.h"

#include <cstring>

#include "tally/user_line.h"

namespace veltrix {

void insert_ranked(RankTable& table, std::uint16_t rank_rows, const char* user,
                   std::uint16_t value) {
  // Counts never rise down the table: when the last slot's count is not smaller, no
  // slot's is, and the value stays out. Most lines of a large tally end here.
  if (rank_rows == 0 || table.slots[rank_rows - 1].messages >= value) return;
  for (std::uint16_t i = 0; i < rank_rows; ++i) {
    if (table.slots[i].messages >= value) continue;
    for (std::uint16_t j = rank_rows - 1; j > i; --j) table.slots[j] = table.slots[j - 1];
    std::memcpy(table.slots[i].user, user, sizeof table.slots[i].user);
    table.slots[i].messages = value;
    return;
  }
}

Rankings build_rankings(const TallyStore& tally, std::uint16_t rank_rows) {
  Rankings rankings{};
  TallyLines lines;
  Line line;
  while (next_user_line(tally, lines, &line)) {
    if (line.length < tally_layout::kUserLineText) continue;
    // The name is the line's first 25 characters.
    const TallyCounts counts = tally_line_counts(line);
    insert_ranked(rankings.most_sent, rank_rows, line.text, counts.total);
    insert_ranked(rankings.best_session, rank_rows, line.text, counts.best);
  }
  return rankings;
}

}  // namespace veltrix
