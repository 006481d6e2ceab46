// The bulletin pairs of the periods: the same screen as VELTRIX.BBS and VELTRIX.SCR,
// ranking one period's table, with the period named on its date line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bulletin/bulletin.h"
#include "bulletin/left_out.h"
#include "bulletin/rankings.h"
#include "tally/period_tally.h"

namespace veltrix {

// Both rankings of a period's table, ties in its order, the names of `left_out` passed by.
Rankings rank_period(const PeriodTable& table, std::uint16_t rank_rows, const LeftOutNames& left_out);

// The date line of a period's bulletin: "December 2026: " and the run's date text for the
// period under way, "Message Activity in December 2026, final standings" for one that
// has ended.
std::string period_date_text(PeriodId id, bool ended, const BulletinDate& run_date);

// What the texts of a whole bulletin are made of, the date line aside.
struct BulletinTexts {
  std::string_view title_1, title_2;  // as read, each with its line end
  std::string_view banner;
  std::uint16_t rank_rows = 0;
};

// A whole bulletin pair of a period.
BulletinPair period_bulletin(const PeriodTable& table, bool ended, const BulletinDate& run_date,
                             const BulletinTexts& texts, const LeftOutNames& left_out);

}  // namespace veltrix
