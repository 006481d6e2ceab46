/*
 * Ranks one period's users and renders them as a bulletin pair. period_bulletin writes the head
 * with the period's date line, then the rows from rank_period, then the foot.
 */
#include "bulletin/period_bulletin.h"

#include <algorithm>

namespace veltrix {

Rankings rank_period(const PeriodTable& table, std::uint16_t rank_rows, const LeftOutNames& left_out) {
  Rankings rankings{};
  rank_rows = std::min(rank_rows, kMaxRankRows);
  // Without this, zero rows would index slot -1 below.
  if (rank_rows == 0) return rankings;
  // References, not copies: as insert_ranked fills the tables, the counts to beat rise with them.
  const RankEntry& last_sent = rankings.most_sent.slots[rank_rows - 1];
  const RankEntry& last_best = rankings.best_session.slots[rank_rows - 1];
  for (const PeriodUser& user : table.users) {
    // Capped before the narrowing to 16 bits, which would turn 65,546 into 10.
    const auto total = static_cast<std::uint16_t>(std::min<std::uint32_t>(user.total, tally_layout::kCountCeiling));
    // A line that enters neither table is passed by before its name is compared.
    if (total <= last_sent.messages && user.best <= last_best.messages) continue;
    if (is_left_out(left_out, user.name)) continue;
    // Both tables are offered the user, as insert_ranked turns away a value too small for its own.
    insert_ranked(rankings.most_sent, rank_rows, user.name, total);
    insert_ranked(rankings.best_session, rank_rows, user.name, user.best);
  }
  return rankings;
}

std::string period_date_text(PeriodId id, bool ended, const BulletinDate& run_date) {
  if (ended) return "Message Activity in " + period_name(id) + ", final standings";
  return period_name(id) + ": " + date_text(run_date);
}

BulletinPair period_bulletin(const PeriodTable& table, bool ended, const BulletinDate& run_date,
                             const BulletinTexts& texts, const LeftOutNames& left_out) {
  BulletinPair pair;
  write_bulletin_head(pair, texts.title_1, texts.title_2, period_date_text(table.id, ended, run_date),
                      texts.banner);
  write_ranking_rows(pair, rank_period(table, texts.rank_rows, left_out), texts.rank_rows);
  write_bulletin_foot(pair);
  return pair;
}

}  // namespace veltrix
