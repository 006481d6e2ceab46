// The bulletins: rankings, line layout, and whole files compared with reviewed copies.
#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "board_fixture.h"
#include "bulletin/bulletin.h"
#include "bulletin/rankings.h"
#include "tally/tally.h"

namespace veltrix::testing {
namespace {

RankEntry entry(const std::string& name, std::uint16_t messages) {
  RankEntry e;
  std::string padded = name;
  padded.resize(25, ' ');
  std::memcpy(e.user, padded.data(), 25);
  e.messages = messages;
  return e;
}

// The table as "name=count" texts, filled slots only.
std::vector<std::string> filled(const RankTable& table, int rank_rows) {
  std::vector<std::string> out;
  for (int i = 0; i < rank_rows && table.slots[i].messages != 0; ++i) {
    std::string name(table.slots[i].user, 25);
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(name + "=" + std::to_string(table.slots[i].messages));
  }
  return out;
}

TEST(InsertRanked, OrderTiesAndOverflow) {
  const struct {
    const char* what;
    std::uint16_t rank_rows;
    std::vector<std::pair<std::string, std::uint16_t>> inserts;
    std::vector<std::string> table;
  } cases[] = {
      {"ties stay in file order", 10, {{"A", 12}, {"B", 30}, {"C", 12}}, {"B=30", "A=12", "C=12"}},
      {"a full table drops its last entry", 2, {{"A", 5}, {"B", 9}, {"C", 7}, {"D", 9}}, {"B=9", "D=9"}},
      {"zero never enters", 10, {{"A", 0}, {"B", 3}, {"C", 0}}, {"B=3"}},
      {"no rows, no entries", 0, {{"A", 5}}, {}},
      {"unsigned counts", 3, {{"A", 12}, {"B", 65535}, {"C", 1}}, {"B=65535", "A=12", "C=1"}},
      {"the same name twice is two entries", 3, {{"A", 2}, {"A", 2}}, {"A=2", "A=2"}},
  };
  for (const auto& c : cases) {
    RankTable table{};
    for (const auto& [name, value] : c.inserts) {
      insert_ranked(table, c.rank_rows, entry(name, 0).user, value);
    }
    EXPECT_EQ(filled(table, c.rank_rows), c.table) << c.what;
  }
}

// The rankings of a whole tally: a regular one is passed over line by line on its digits
// alone, so each is built as well with the map left out (the plain read of every line)
// and must agree. Ties in file order at the last slot, a count just above and at the
// last slot's, counts at 65535 and above (ranked by their low 16 bits: 65536 as 0,
// 99999 as 34463), zeros, lone LFs, and tables of no rows, one and many.
class TallyRankings : public Board {
 public:
  Rankings ranked(const std::string& tally, std::uint16_t rank_rows, bool use_index) {
    write("VELTRIX.DAT", tally);
    TallyStore store;
    open_board_tally(use_index, store);
    return build_rankings(store, rank_rows, left_out);
  }
  const LeftOutNames* left_out = nullptr;
};

TEST_F(TallyRankings, RegularTallyRanksAsEveryLineRead) {
  const std::string stamp = "20261201000000\r\n";
  std::string lone_lf = user_line("LF ONE", 7, 3);
  lone_lf.erase(lone_lf.size() - 2, 1);
  const struct {
    const char* what;
    std::uint16_t rank_rows;
    std::string lines;
    std::vector<std::string> most_sent;
    std::vector<std::string> best_session;
  } cases[] = {
      {"ties at the last slot stay in file order",
       2,
       user_line("A", 5, 1) + user_line("B", 5, 1) + user_line("C", 5, 2) + user_line("D", 6, 2),
       {"D=6", "A=5"},
       {"C=2", "D=2"}},
      {"just above the last slot enters",
       2,
       user_line("A", 9, 9) + user_line("B", 4, 4) + user_line("C", 5, 5) + user_line("D", 4, 6),
       {"A=9", "C=5"},
       {"A=9", "D=6"}},
      {"the edges of the counts",
       4,
       user_line("MAX", 65535, 65535) + user_line("OVER", 65536, 99999) + user_line("ZERO", 0, 0) +
           user_line("ONE", 1, 65534) + user_line("NINES", 9999, 10000),
       {"MAX=65535", "NINES=9999", "ONE=1"},
       {"MAX=65535", "ONE=65534", "OVER=34463", "NINES=10000"}},
      {"lines ending in a lone LF",
       3,
       user_line("A", 2, 2) + lone_lf + user_line("B", 8, 1),
       {"B=8", "LF ONE=7", "A=2"},
       {"LF ONE=3", "A=2", "B=1"}},
      {"no rows", 0, user_line("A", 5, 5), {}, {}},
      {"one row", 1, user_line("A", 5, 1) + user_line("B", 5, 6) + user_line("C", 6, 6), {"C=6"}, {"B=6"}},
  };
  std::string many;
  for (unsigned i = 0; i < 500; ++i)
    many += user_line("U" + std::to_string(i), (i * 7919) % 1000, (i * 104729) % 70000);
  for (const auto& c : cases) {
    const Rankings by_map = ranked(stamp + c.lines, c.rank_rows, true);
    EXPECT_EQ(filled(by_map.most_sent, c.rank_rows), c.most_sent) << c.what;
    EXPECT_EQ(filled(by_map.best_session, c.rank_rows), c.best_session) << c.what;
    const Rankings by_lines = ranked(stamp + c.lines, c.rank_rows, false);
    EXPECT_EQ(filled(by_lines.most_sent, c.rank_rows), c.most_sent) << c.what;
    EXPECT_EQ(filled(by_lines.best_session, c.rank_rows), c.best_session) << c.what;
  }
  for (std::uint16_t rows : {1, 10, 99}) {
    const Rankings by_map = ranked(stamp + many, rows, true);
    const Rankings by_lines = ranked(stamp + many, rows, false);
    EXPECT_EQ(filled(by_map.most_sent, rows), filled(by_lines.most_sent, rows)) << rows;
    EXPECT_EQ(filled(by_map.best_session, rows), filled(by_lines.best_session, rows)) << rows;
  }
}

// A name left out never ranks, whichever way the tally is read: a regular tally, one with
// a line edited by hand among the run's own (still answered by the map), and read line by
// line.
TEST_F(TallyRankings, LeftOutNamesRankInNoTally) {
  const LeftOutNames names{{fold_name("sysop")}};
  left_out = &names;
  const std::string stamp = "20261201000000\r\n";
  const std::string lines = user_line("SYSOP", 900, 90) + user_line("A", 5, 2) + user_line("B", 3, 3);
  for (const auto& [what, tally] :
       {std::pair{"regular", stamp + lines}, std::pair{"a line edited by hand", stamp + lines + "SHORT 7\r\n"}}) {
    for (bool use_index : {true, false}) {
      const Rankings rankings = ranked(tally, 2, use_index);
      EXPECT_EQ(filled(rankings.most_sent, 2), (std::vector<std::string>{"A=5", "B=3"})) << what << use_index;
      EXPECT_EQ(filled(rankings.best_session, 2), (std::vector<std::string>{"B=3", "A=2"})) << what << use_index;
    }
  }
}

BulletinDate date_of(int year, int month, int day, int weekday) {
  return BulletinDate{static_cast<std::uint8_t>(weekday), static_cast<std::uint8_t>(day),
                      static_cast<std::uint8_t>(month), static_cast<std::uint16_t>(year)};
}

TEST(DateText, WeekdaysOrdinalsAndMonths) {
  EXPECT_EQ(date_text(BulletinDate{6, 12, 2, 1994}), "Message Activity up to Saturday 12th February, 1994");
  const std::string shortest = date_text(date_of(2026, 5, 4, 1));
  EXPECT_EQ(shortest, "Message Activity up to Monday 4th May, 2026");
  EXPECT_EQ(shortest.size(), 43u);
  const std::string longest = date_text(date_of(2026, 9, 30, 3));
  EXPECT_EQ(longest, "Message Activity up to Wednesday 30th September, 2026");
  EXPECT_EQ(longest.size(), 53u);
  const std::pair<int, std::string> ordinals[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"}, {12, "12th"},
      {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {31, "31st"},
  };
  for (const auto& [day, ordinal] : ordinals) {
    EXPECT_EQ(date_text(date_of(2026, 1, day, 4)), "Message Activity up to Thursday " + ordinal + " January, 2026");
  }
}

class BulletinLines : public Board {
 public:
  // What `write` puts into the plain and the colour file.
  template <typename Write>
  std::pair<std::string, std::string> written(Write write_lines) {
    BulletinPair pair;
    write_lines(pair);
    return {pair.plain, pair.colour};
  }
};

TEST_F(BulletinLines, CentredLineWidths) {
  const struct {
    std::string text;
    std::size_t before, after;
  } cases[] = {
      {"", 35, 38},
      {std::string(69, 'T'), 1, 3},
      {std::string(52, 'B'), 9, 12},
      {date_text(BulletinDate{6, 12, 2, 1994}), 10, 12},
      {std::string(71, 'W'), 0, 2},
  };
  for (const auto& c : cases) {
    auto [plain, colour] = written([&](BulletinPair& b) { write_centred_line(b, c.text, "\x1b[36m"); });
    const std::string inner = std::string(c.before, ' ') + c.text + std::string(c.after, ' ');
    EXPECT_EQ(plain, "\xb3" + inner + "\xb3\r\n") << c.text.size();
    EXPECT_EQ(colour, "\xb3\x1b[36m" + inner + "\x1b[31m\xb3\r\n") << c.text.size();
  }
}

TEST_F(BulletinLines, RowLines) {
  auto [plain, colour] = written(
      [](BulletinPair& b) { write_ranking_row(b, entry("NIGHT OWL", 7), entry("the ORAN VESK fan", 65535)); });
  // A space, the name in 25, four spaces, the count in five, a space, a bar.
  const std::string sent = " NIGHT OWL" + std::string(16, ' ') + "    " + "    7" + " ";
  const std::string best = " the ORAN VESK fan" + std::string(8, ' ') + "    " + "65535" + " ";
  EXPECT_EQ(plain, "\xb3" + sent + "\xb3" + best + "\xb3\r\n");
  EXPECT_EQ(plain.size(), 77u);
  EXPECT_EQ(colour, "\xb3\x1b[36m" + sent + "\x1b[31m\xb3\x1b[37m" + best + "\x1b[31m\xb3\r\n");
  auto rows = written([](BulletinPair& b) { write_ranking_row(b, entry("oran vesk", 1), entry("ORAN  VESK", 1)); });
  EXPECT_EQ(rows.second.find("\x1b[37m"), std::string::npos);
}

// Whole bulletins of a board whose log is empty and whose tally is given, compared byte
// for byte with the reviewed files in tests/data/golden. VELTRIX_UPDATE_GOLDEN=1 writes
// them afresh instead, for review.
class Golden : public Board {
 public:
  void check(const std::string& name, const std::string& settings, const std::string& tally, unsigned rows) {
    write("ACTIVITY.LOG", "");
    write("VELTRIX.INI", settings);
    write("VELTRIX.DAT", tally);
    ASSERT_EQ(run(), FailureCode::complete);
    const std::string plain = read("VELTRIX.BBS"), colour = read("VELTRIX.SCR");
    EXPECT_EQ(plain.size(), 5u + 77u * (12u + rows));
    EXPECT_EQ(colour.size(), 1030u + 97u * rows);
    const std::string base = std::string(VELTRIX_TEST_DATA) + "/golden/" + name;
    if (std::getenv("VELTRIX_UPDATE_GOLDEN")) {
      std::ofstream(base + ".BBS", std::ios::binary) << plain;
      std::ofstream(base + ".SCR", std::ios::binary) << colour;
    }
    EXPECT_EQ(plain, slurp(base + ".BBS")) << name << ".BBS";
    EXPECT_EQ(colour, slurp(base + ".SCR")) << name << ".SCR";
  }
  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

const std::string kStamp = "19940211000000\r\n";

TEST_F(Golden, NoRows) {
  check("no-rows", "\r\n" + std::string(69, '=') + "\r\nY\r\n1000\r\n10\r\n", kStamp, 0);
  const std::string plain = read("VELTRIX.BBS"), colour = read("VELTRIX.SCR");
  EXPECT_EQ(plain.substr(0, 6), "\x0c\r\n\r\n\xd5");
  EXPECT_EQ(plain.substr(plain.size() - 3), "\xbe\r\n");
  EXPECT_EQ(colour.substr(0, 18), "\x1b[2J\r\n\r\n\x1b[0;1;31m\xd5");
  EXPECT_EQ(colour.substr(colour.size() - 12), "\x1b[31m\xbe\r\n\x1b[0m");
  // A title line that begins with a NUL byte shows as an empty title too.
  check("no-rows", std::string("\0ignored\r\n", 10) + std::string(69, '=') + "\r\nY\r\n1000\r\n10\r\n", kStamp, 0);
}

TEST_F(Golden, FewRowsWithTies) {
  const std::string tally = kStamp + user_line("NIGHT OWL", 12, 3) + user_line("ORAN VESK", 30, 5) +
                            user_line("oran vesk", 12, 7) + user_line("THE ORAN VESK FAN", 9, 7) +
                            user_line("HAWK", 0, 4) + "SHORT                    9\r\n" +
                            user_line("ORAN  VESK", 65535, 65535);
  // Five users rank by total (HAWK has none), six by best: five rows. The short line
  // ranks in neither.
  check("few-rows", settings_file("Y", "1000", "10"), tally, 5);
}

TEST_F(Golden, FullRows) {
  std::string tally = kStamp;
  for (unsigned i = 0; i < 120; ++i) {
    tally += user_line("USER " + std::to_string(i), (i * 7919u) % 1000u + 1u, i % 13u + 1u);
  }
  check("full-rows", settings_file("Y", "1000", "150"), tally, 99);
}

TEST_F(Golden, RankRowsZeroGivesNoRows) {
  // A tally with users, but no rows asked for: the same screens as an empty tally.
  check("no-rows", "\r\n" + std::string(69, '=') + "\r\nY\r\n1000\r\n0\r\n", kStamp + user_line("NIGHT OWL", 12, 3),
        0);
}

}  // namespace
}  // namespace veltrix::testing
