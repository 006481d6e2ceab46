#include "bulletin/rankings.h"

#include <cstring>

#include "run/console.h"
#include "tally/tally.h"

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

Rankings build_rankings(const TallyFile& tally, std::uint16_t rank_rows, Console& console) {
  console_write(console, "\nBuilding bulletin files...\n");
  Rankings rankings{};
  Line line;
  if (!read_tally_line(tally, 0, kTallyReadCapacity, &line)) return rankings;
  std::size_t position = line.raw_size;
  while (read_tally_line(tally, position, kTallyReadCapacity, &line)) {
    position += line.raw_size;
    if (line.length < 35) continue;  // a hand-edited line holds no whole name and counts
    TallyRecord record = parse_tally_line(line);
    insert_ranked(rankings.most_sent, rank_rows, record.name, record.total);
    insert_ranked(rankings.best_session, rank_rows, record.name, record.best);
  }
  return rankings;
}

}  // namespace veltrix
