// The tally's stamp and user lines, read on their own.
#include "board_fixture.h"
#include "tally/tally.h"

namespace veltrix::testing {
namespace {

class Tally : public Board {
 public:
  LastRunStamp open(const std::string* bytes) {
    if (bytes) write("VELTRIX.DAT", *bytes);
    TallyStore tally;
    BoardDir board;
    EXPECT_TRUE(open_board_dir(dir, board));
    int error = 0;
    EXPECT_EQ(open_tally(board, TallyOptions{}, tally, &error), TallyOpenResult::opened);
    return tally.stamp;
  }
};

TEST_F(Tally, NewFileGetsTheFirstStamp) {
  LastRunStamp s = open(nullptr);
  EXPECT_EQ(read("VELTRIX.DAT"), "19800101000000\r\n");
  EXPECT_STREQ(s.dash_key, "80-01-01");
  EXPECT_STREQ(s.slash_key, "80/01/01");
  EXPECT_STREQ(s.dot_key, "80.01.01");
  EXPECT_EQ(std::string(s.year, 4), "1980");
  EXPECT_EQ(s.stamp_time, 0);
}

TEST_F(Tally, StampGivesKeysAndTime) {
  const std::string bytes = "19940212183005\r\n";
  LastRunStamp s = open(&bytes);
  EXPECT_STREQ(s.dash_key, "94-02-12");
  EXPECT_STREQ(s.slash_key, "94/02/12");
  EXPECT_STREQ(s.dot_key, "94.02.12");
  EXPECT_EQ(s.stamp_time, 18 * 10000 + 30 * 100 + 5);
  const std::string later = "20050115000000\r\n";
  s = open(&later);
  EXPECT_STREQ(s.dot_key, "05.01.15");
  EXPECT_EQ(std::string(s.year, 4), "2005");
  EXPECT_EQ(read("VELTRIX.DAT"), later);  // opening changes nothing
}

TEST(ParseTallyLine, ReadsNameAndCounts) {
  const struct {
    std::string text;
    std::string name;
    unsigned total, best;
  } cases[] = {
      {user_line("NIGHT OWL", 12, 3), "NIGHT OWL                ", 12, 3},
      {user_line("MAX", 65535, 65535), "MAX                      ", 65535, 65535},
      {"NIGHT OWL                000120\r\n", "NIGHT OWL                ", 12, 0},
      {"NIGHT OWL                -0001  7\r\n", "NIGHT OWL                ", 65535, 7},
      {"SHORT\r\n", "SHORT                    ", 0, 0},
  };
  for (const auto& c : cases) {
    Line line;
    ASSERT_TRUE(split_line(c.text.data(), c.text.data() + c.text.size(), 60, &line));
    TallyRecord r = parse_tally_line(line);
    EXPECT_EQ(std::string(r.name), c.name) << c.text;
    EXPECT_EQ(r.total, c.total) << c.text;
    EXPECT_EQ(r.best, c.best) << c.text;
  }
}

}  // namespace
}  // namespace veltrix::testing
