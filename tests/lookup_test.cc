// The tally look-up by name map gives exactly what reading the tally line by line gives.
#include "board_fixture.h"
#include "board_generator.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

const RunClock kClock = make_run_clock(2026, 12, 22, 2, 3, 0, 0);

struct Outcome {
  FailureCode code;
  std::string console, tally, plain, colour;
};

class LookUp : public Board {
 public:
  // One run on a copy of the board as it stands, with or without the name map.
  Outcome run_copy(bool tally_index) {
    const std::string saved = read("VELTRIX.DAT");
    Console console;
    RunOptions options;
    options.tally_index = tally_index;
    Outcome out{run_board(dir, kClock, console, options), console.output, read("VELTRIX.DAT"),
                read("VELTRIX.BBS"), read("VELTRIX.SCR")};
    write("VELTRIX.DAT", saved);
    return out;
  }
  void expect_same_both_ways(const std::string& what) {
    Outcome fast = run_copy(true), plain = run_copy(false);
    EXPECT_EQ(fast.code, plain.code) << what;
    EXPECT_EQ(fast.console, plain.console) << what;
    EXPECT_EQ(fast.tally, plain.tally) << what;
    EXPECT_EQ(fast.plain, plain.plain) << what;
    EXPECT_EQ(fast.colour, plain.colour) << what;
  }
};

TEST_F(LookUp, GeneratedBoardsGiveTheSameFiles) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    bench::BoardShape shape;
    shape.sessions = 4000;
    shape.users = 600 + 700 * static_cast<std::uint32_t>(seed % 3);
    shape.seed = seed;
    shape.hand_edited_tally = seed % 2 == 0;
    ASSERT_TRUE(bench::generate_board(dir, shape));
    expect_same_both_ways("seed " + std::to_string(seed));
  }
}

// A user line as the run writes it, ending in a lone LF rather than CR LF.
std::string lone_lf(const std::string& line) { return line.substr(0, line.size() - 2) + "\n"; }

// Boards where the map must not be used, or must give way to the line-by-line search.
TEST_F(LookUp, FallbackCases) {
  const std::string stamp = "20261201000000\r\n";
  const std::string digit_name = "ABCDEFGHIJKLMNOPQRSTUVW12";  // 25 characters, ends in a digit
  const struct {
    const char* what;
    std::string tally;
    std::string log;
    std::string users_after;
  } cases[] = {
      {"a name ending in a digit, found over another line's counts",
       stamp + user_line("OWL", 1, 1) + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n",
       session("10:00", digit_name, "12-21-26", 2),
       user_line("OWL", 1, 1) + "ZZABCDEFGHIJKLMNOPQRSTUVW1200200003\r\n"},
      {"a name ending in a digit: the earlier of a line further along and its own line",
       stamp + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n" + digit_name + "0000100001\r\n",
       session("10:00", digit_name, "12-21-26", 2),
       "ZZABCDEFGHIJKLMNOPQRSTUVW1200200003\r\n" + digit_name + "0000100001\r\n"},
      {"a name ending in a digit: its own line comes first",
       stamp + digit_name + "0000100001\r\n" + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n",
       session("10:00", digit_name, "12-21-26", 2),
       digit_name + "0000300002\r\n" + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n"},
      {"a name further along a line in a hand-edited tally",
       stamp + "ALSO OWL                 0000100001 x\r\n" + user_line("OWL", 5, 5) +
           "SHORT\r\n",
       session("10:00", "OWL" + std::string(17, ' ') + "00001", "12-21-26", 2),
       "ALSO OWL                 0000300002 x\r\n" + user_line("OWL", 5, 5) + "SHORT\r\n"},
      {"a byte 26 inside the tally hides the lines after it",
       stamp + user_line("HAWK", 1, 1) + "\x1a" + user_line("OWL", 5, 5) + "\x1a",
       session("10:00", "OWL", "12-21-26", 2),
       user_line("HAWK", 1, 1) + "\x1a" + user_line("OWL", 5, 5) + user_line("OWL", 2, 2)},
      {"lines and a stamp ending in a lone LF: rewritten in place, the stamp given CR LF",
       "20261201000000\n" + lone_lf(user_line("OWL", 1, 1)) + user_line("HAWK", 7, 7) +
           lone_lf(user_line("DOVE", 3, 3)),
       session("10:00", "DOVE", "12-21-26", 9) + session("11:00", "NEW", "12-21-26", 2) +
           session("12:00", "OWL", "12-21-26", 4),
       lone_lf(user_line("OWL", 5, 4)) + user_line("HAWK", 7, 7) + lone_lf(user_line("DOVE", 12, 9)) +
           user_line("NEW", 2, 2)},
      {"two lines of one name: the first is updated",
       stamp + user_line("OWL", 1, 1) + user_line("OWL", 9, 9),
       session("10:00", "OWL", "12-21-26", 2) + session("11:00", "NEW", "12-21-26", 1) +
           session("12:00", "NEW", "12-21-26", 4),
       user_line("OWL", 3, 2) + user_line("OWL", 9, 9) + user_line("NEW", 5, 4)},
  };
  for (const auto& c : cases) {
    write("ACTIVITY.LOG", c.log);
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.DAT", c.tally);
    expect_same_both_ways(c.what);
    ASSERT_EQ(run_copy(true).tally, "20261222030000\r\n" + c.users_after) << c.what;
  }
}

}  // namespace
}  // namespace veltrix::testing
