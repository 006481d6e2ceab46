#include "bulletin/rankings.h"

#include <cstring>

#include "tally/tally_candidates.h"

namespace veltrix {

void insert_ranked(RankTable& table, std::uint16_t rank_rows, const char* user, std::uint16_t value) {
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

Rankings build_rankings(const TallyStore& tally, std::uint16_t rank_rows, const LeftOutNames* left_out) {
  Rankings rankings{};
  const auto bars = [&] {
    if (rank_rows == 0) return CandidateBars{0, 0, true};
    return CandidateBars{rankings.most_sent.slots[rank_rows - 1].messages,
                         rankings.best_session.slots[rank_rows - 1].messages, false};
  };
  offer_rank_candidates(tally, bars(), [&](const char* user, std::uint16_t total, std::uint16_t best) {
    if (left_out == nullptr || !is_left_out(*left_out, user)) {
      insert_ranked(rankings.most_sent, rank_rows, user, total);
      insert_ranked(rankings.best_session, rank_rows, user, best);
    }
    return bars();
  });
  return rankings;
}

}  // namespace veltrix
