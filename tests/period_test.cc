// VELTRIX.CFG: names left out of the rankings, and the periods' tallies and bulletins,
// over whole runs; a board without the file is what it always was.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "board_fixture.h"
#include "log_fixture.h"
#include "settings/board_config.h"
#include "tally/period_tally.h"

namespace veltrix::testing {
namespace {

const char* const kPeriodBulletins[] = {"VXMONTH.BBS", "VXMONTH.SCR", "VXLMONTH.BBS", "VXLMONTH.SCR",
                                        "VXYEAR.BBS",  "VXYEAR.SCR",  "VXLYEAR.BBS",  "VXLYEAR.SCR"};

// A period file: each table's line, then its users.
struct Table {
  std::string period;
  std::string users;
};
std::string period_file(const Table& current, const Table& last) {
  return "[" + current.period + "]\r\n" + current.users + "[" + last.period + "]\r\n" + last.users;
}

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `bytes` against the reviewed file tests/data/golden/NAME; VELTRIX_UPDATE_GOLDEN=1 writes
// it afresh instead, for review.
void expect_golden(const std::string& name, const std::string& bytes) {
  const std::string file = std::string(VELTRIX_TEST_DATA) + "/golden/" + name;
  if (std::getenv("VELTRIX_UPDATE_GOLDEN")) std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(bytes, slurp(file)) << name;
}

std::set<std::string> names_in(const std::map<std::string, std::string>& snapshot) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : snapshot) names.insert(name);
  return names;
}

class Periods : public Board {
 public:
  void SetUp() override {
    Board::SetUp();
    twin = dir + "-twin";
    ASSERT_TRUE(std::filesystem::create_directory(twin));
  }
  void TearDown() override {
    std::filesystem::remove_all(twin);
    Board::TearDown();
  }
  std::string twin;  // the same board without VELTRIX.CFG
};

// Four nights of a board that keeps both periods and leaves its sysop out: over the
// year's end (the 1 January run counts sessions of both years), a month's end, and two
// months without a run (March without a session at all).
TEST_F(Periods, NightsOverAYearsAndAMonthsEnd) {
  struct Night {
    const char* tag;
    RunClock clock;
    std::string sessions;  // appended to the log before the run
    std::string tally;     // VELTRIX.DAT after the stamp
    std::string month, year;
  };
  const Night nights[] = {
      {"1230", make_run_clock(2026, 12, 30, 3, 4, 30, 0),
       session("21:00", "NIGHT OWL", "11-30-26", 2) + session("10:00", "SYSOP", "12-28-26", 9) +
           session("11:00", "HAWK", "12-29-26", 2) + session("22:00", "NIGHT OWL", "12-29-26", 3),
       user_line("NIGHT OWL", 5, 3) + user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2),
       // The first run with periods counts the whole log: November's session is last month's.
       period_file({"2026-12", user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2) + user_line("NIGHT OWL", 3, 3)},
                   {"2026-11", user_line("NIGHT OWL", 2, 2)}),
       period_file({"2026", user_line("NIGHT OWL", 5, 3) + user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2)},
                   {"2025", ""})},
      {"0101", make_run_clock(2027, 1, 1, 5, 4, 30, 0),
       session("21:00", "NIGHT OWL", "12-31-26", 4) + session("00:30", "HAWK", "01-01-27", 5) +
           session("02:00", "NEWBIE", "01-01-27", 1) + session("03:00", "sysop", "01-01-27", 2),
       user_line("NIGHT OWL", 9, 4) + user_line("SYSOP", 9, 9) + user_line("HAWK", 7, 5) +
           user_line("NEWBIE", 1, 1) + user_line("sysop", 2, 2),
       period_file({"2027-01", user_line("HAWK", 5, 5) + user_line("NEWBIE", 1, 1) + user_line("sysop", 2, 2)},
                   {"2026-12", user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2) + user_line("NIGHT OWL", 7, 4)}),
       period_file({"2027", user_line("HAWK", 5, 5) + user_line("NEWBIE", 1, 1) + user_line("sysop", 2, 2)},
                   {"2026", user_line("NIGHT OWL", 9, 4) + user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2)})},
      {"0201", make_run_clock(2027, 2, 1, 1, 4, 30, 0),
       session("20:00", "NIGHT OWL", "01-15-27", 2) + session("23:00", "HAWK", "01-31-27", 1) +
           session("01:00", "NIGHT OWL", "02-01-27", 1),
       user_line("NIGHT OWL", 12, 4) + user_line("SYSOP", 9, 9) + user_line("HAWK", 8, 5) +
           user_line("NEWBIE", 1, 1) + user_line("sysop", 2, 2),
       period_file({"2027-02", user_line("NIGHT OWL", 1, 1)},
                   {"2027-01", user_line("HAWK", 6, 5) + user_line("NEWBIE", 1, 1) + user_line("sysop", 2, 2) +
                                   user_line("NIGHT OWL", 2, 2)}),
       period_file({"2027", user_line("HAWK", 6, 5) + user_line("NEWBIE", 1, 1) + user_line("sysop", 2, 2) +
                                user_line("NIGHT OWL", 3, 2)},
                   {"2026", user_line("NIGHT OWL", 9, 4) + user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2)})},
      // February's sessions are in no month kept any longer, but in this year.
      {"0405", make_run_clock(2027, 4, 5, 1, 4, 30, 0),
       session("20:00", "HAWK", "02-10-27", 3) + session("19:00", "NEWBIE", "04-02-27", 2),
       user_line("NIGHT OWL", 12, 4) + user_line("SYSOP", 9, 9) + user_line("HAWK", 11, 5) +
           user_line("NEWBIE", 3, 2) + user_line("sysop", 2, 2),
       period_file({"2027-04", user_line("NEWBIE", 2, 2)}, {"2027-03", ""}),
       period_file({"2027", user_line("HAWK", 9, 5) + user_line("NEWBIE", 3, 2) + user_line("sysop", 2, 2) +
                                user_line("NIGHT OWL", 3, 2)},
                   {"2026", user_line("NIGHT OWL", 9, 4) + user_line("SYSOP", 9, 9) + user_line("HAWK", 2, 2)})},
  };
  std::string log;
  for (const std::string& board : {dir, twin}) {
    std::ofstream(board + "/VELTRIX.INI", std::ios::binary) << settings_file();
  }
  write("VELTRIX.CFG", "; the board's own accounts\r\nexclude = Sysop\r\nPERIODS = month, year\r\n");
  for (const Night& night : nights) {
    SCOPED_TRACE(night.tag);
    log += night.sessions;
    for (const std::string& board : {dir, twin}) std::ofstream(board + "/ACTIVITY.LOG", std::ios::binary) << log;
    Console twin_console;
    ASSERT_EQ(run_board(twin, night.clock, twin_console), FailureCode::complete);
    ASSERT_EQ(run(night.clock), FailureCode::complete);
    EXPECT_EQ(console_errors, "");
    // The console and the tally are the twin's; the periods add files and no line.
    EXPECT_EQ(console_output, twin_console.output);
    const std::string stamp = std::to_string(night.clock.run_date) + "043000\r\n";
    EXPECT_EQ(read("VELTRIX.DAT"), stamp + night.tally);
    EXPECT_EQ(read_file(twin + "/VELTRIX.DAT"), stamp + night.tally);
    EXPECT_EQ(read("VXMONTH.DAT"), night.month);
    EXPECT_EQ(read("VXYEAR.DAT"), night.year);
    const std::string tag = std::string("periods-") + night.tag + "-";
    expect_golden(tag + "VELTRIX.BBS", read("VELTRIX.BBS"));
    expect_golden(tag + "VELTRIX.SCR", read("VELTRIX.SCR"));
    for (const char* name : kPeriodBulletins) expect_golden(tag + name, read(name));
    // Both sysops ("SYSOP" and "sysop") are left out; the twin ranks them.
    EXPECT_EQ(read("VELTRIX.BBS").find("SYSOP"), std::string::npos);
    EXPECT_NE(read_file(twin + "/VELTRIX.BBS").find("SYSOP"), std::string::npos);
  }
  std::set<std::string> expected = {"ACTIVITY.LOG", "VELTRIX.BBS", "VELTRIX.CFG", "VELTRIX.DAT",
                                    "VELTRIX.ERR",  "VELTRIX.INI", "VELTRIX.SCR", "VXMONTH.DAT",
                                    "VXYEAR.DAT"};
  expected.insert(std::begin(kPeriodBulletins), std::end(kPeriodBulletins));
  EXPECT_EQ(names_in(snapshot()), expected);

  // Periods turned off: their files stay as they were, and no name is left out any more.
  const auto before = snapshot();
  write("VELTRIX.CFG", "");
  ASSERT_EQ(run(make_run_clock(2027, 4, 6, 2, 4, 30, 0)), FailureCode::complete);
  for (const std::string& name : expected) {
    if (name.rfind("VX", 0) == 0) {
      EXPECT_EQ(snapshot().at(name), before.at(name)) << name;
    }
  }
  EXPECT_NE(read("VELTRIX.BBS").find("SYSOP"), std::string::npos);
}

TEST_F(Periods, WithoutTheFileNothingNewIsMade) {
  write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-11-94", 3));
  write("VELTRIX.INI", settings_file());
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(names_in(snapshot()), (std::set<std::string>{"ACTIVITY.LOG", "VELTRIX.BBS", "VELTRIX.DAT",
                                                         "VELTRIX.ERR", "VELTRIX.INI", "VELTRIX.SCR"}));
  EXPECT_EQ(console_errors, "");
}

}  // namespace
}  // namespace veltrix::testing
