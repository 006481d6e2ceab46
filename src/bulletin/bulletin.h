// The two bulletin screens, written line by line and in step: VELTRIX.BBS, framed with
// code-page-437 box characters, and VELTRIX.SCR, the same screen in ANSI colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bulletin/rankings.h"

namespace veltrix {

// The two screens as they will lie on disk (every line end CR LF), built in memory and
// handed to the commit at the end of the run.
struct BulletinPair {
  std::string plain;   // VELTRIX.BBS
  std::string colour;  // VELTRIX.SCR
};

// The date the head shows: the run's start.
struct BulletinDate {
  std::uint8_t weekday = 0;  // 0 for Sunday
  std::uint8_t day = 1;      // 1 to 31
  std::uint8_t month = 1;    // 1 to 12
  std::uint16_t year = 1980;
};

// The frame characters, single bytes of code page 437.
struct BoxChars {
  char blank, top_left, single_rule, double_rule, top_right, bar, bottom_left, bottom_right, left_tee, right_tee,
      down_tee, up_tee, cross;
};
inline constexpr BoxChars kBoxChars = {' ',    '\xD5', '\xC4', '\xCD', '\xB8', '\xB3', '\xD4',
                                       '\xBE', '\xC3', '\xB4', '\xC2', '\xC1', '\xC5'};

// The two credit lines of the foot, 73 characters each.
extern const std::string_view kContactLine;
extern const std::string_view kInternetLine;

// "Message Activity up to <weekday> <ordinal> <month>, <year>".
std::string date_text(const BulletinDate& date);

// Lines 1 to 10 of both files: frame, the two titles as read (each shown without its
// last character, the line end it was read with), the date line and the banner.
void write_bulletin_head(BulletinPair& bulletins, std::string_view title_1, std::string_view title_2,
                         const BulletinDate& date, std::string_view banner);
// The same with a date line of the caller's (0 to 71 characters).
void write_bulletin_head(BulletinPair& bulletins, std::string_view title_1, std::string_view title_2,
                         std::string_view date_line, std::string_view banner);

// One row line for each position below `rank_rows` where both rankings hold an entry.
void write_ranking_rows(BulletinPair& bulletins, const Rankings& rankings, std::uint16_t rank_rows);

// One row line: the `most_sent` entry, then the `best_session` entry.
void write_ranking_row(BulletinPair& bulletins, const RankEntry& sent, const RankEntry& best);

// The last four lines of both files, and the colour file's final reset.
void write_bulletin_foot(BulletinPair& bulletins);

// A text of 0 to 71 characters centred between two bars, in `colour` on the colour file.
void write_centred_line(BulletinPair& bulletins, std::string_view text, std::string_view colour);

// Writes `c` once for each i with from <= i < to.
void repeat_char(std::string& stream, char c, std::int16_t from, std::int16_t to);

}  // namespace veltrix
