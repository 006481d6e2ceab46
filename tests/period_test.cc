// VELTRIX.CFG: names left out of the rankings, and the periods' tallies and bulletins,
// over whole runs; a board without the file is what it always was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "board_fixture.h"
#include "bulletin/left_out.h"
#include "log_fixture.h"
#include "settings/board_config.h"
#include "tally/period_tally.h"
#include "text/cp437.h"

namespace veltrix::testing {
namespace {

// The eight bulletins of a board that keeps both periods: VXMONTH and VXYEAR for the current
// period, VXLMONTH and VXLYEAR for the one before, each as .BBS and .SCR. The two .DAT files are
// not listed, because the tests compare them with text spelled out in place and not with golden
// files.
const char* const kPeriodBulletins[] = {"VXMONTH.BBS", "VXMONTH.SCR", "VXLMONTH.BBS", "VXLMONTH.SCR",
                                        "VXYEAR.BBS",  "VXYEAR.SCR",  "VXLYEAR.BBS",  "VXLYEAR.SCR"};

// A period file: each table's line, then its users.
struct Table {
  std::string period;
  // The user lines one after another, in the order the run first met each name in that period;
  // empty for a period without sessions.
  std::string users;
};
// The current table comes first. A table without users still writes its heading, so {"2027-03",
// ""} as the last table ends the file with "[2027-03]\r\n".
std::string period_file(const Table& current, const Table& last) {
  return "[" + current.period + "]\r\n" + current.users + "[" + last.period + "]\r\n" + last.users;
}

// Binary mode keeps the CR LF pairs and the CP437 bytes as they are on disk. A file that cannot be
// opened gives an empty string, so an absent golden file shows as a mismatch with any bulletin
// that has bytes.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `bytes` against the reviewed file tests/data/golden/NAME; VELTRIX_UPDATE_GOLDEN=1 writes
// it afresh instead, for review.
void expect_golden(const std::string& name, const std::string& bytes) {
  const std::string file = std::string(VELTRIX_TEST_DATA) + "/golden/" + name;
  // The test is whether the variable is set at all, whatever its value. The temporary stream
  // closes at the end of this statement, so the comparison below already reads the new bytes.
  if (std::getenv("VELTRIX_UPDATE_GOLDEN")) std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(bytes, slurp(file)) << name;
}

// Drops the contents, so that a test can state exactly which files a board holds, and a stray
// extra file fails it as much as an absent one.
std::set<std::string> names_in(const std::map<std::string, std::string>& snapshot) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : snapshot) names.insert(name);
  return names;
}

// Runs each test beside a second board directory, so that a run with VELTRIX.CFG can be held
// against the same run without it. The twin is a sibling of `dir`, not a folder inside it, and so
// stays out of the board's own files.
class Periods : public Board {
 public:
  void SetUp() override {
    Board::SetUp();
    twin = dir + "-twin";
    // create_directory returns false if the directory is already there, so leftovers of an earlier
    // test stop the set-up instead of mixing with this one.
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
  // One run and the state it must leave. The rows build on each other: each starts from the files
  // the row before it left, so they cannot be reordered or run alone.
  struct Night {
    const char* tag;
    RunClock clock;
    std::string sessions;  // appended to the log before the run
    std::string tally;     // VELTRIX.DAT after the stamp
    std::string month, year;
  };
  // user_line takes a total and the most messages of one session. NIGHT OWL's sessions of 2 and 3
  // give (5, 3) in the tally and the year, but the 2 is November's, so December has (3, 3) and
  // lists him after SYSOP and HAWK. On 1 January his 4 from 12-31-26 goes to December, making (7,
  // 4), while HAWK's 5 from 01-01-27 opens January.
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
  // The log keeps the sessions of earlier nights, so the expected totals also show that a run
  // counts only the new ones: on the second night NIGHT OWL goes from 5 to 5 + 4 = 9, not to 5 + 9
  // = 14.
  std::string log;
  for (const std::string& board : {dir, twin}) {
    std::ofstream(board + "/VELTRIX.INI", std::ios::binary) << settings_file();
  }
  // Written to `dir` alone; this file is the one difference between the two boards. The mixed case
  // of "Sysop" and "PERIODS" is deliberate: the name has to match both "SYSOP" and "sysop" in the
  // log.
  write("VELTRIX.CFG", "; the board's own accounts\r\nexclude = Sysop\r\nPERIODS = month, year\r\n");
  for (const Night& night : nights) {
    SCOPED_TRACE(night.tag);
    log += night.sessions;
    // Opening the stream truncates the file, so both boards get the whole log so far and not a
    // second copy of its beginning.
    for (const std::string& board : {dir, twin}) std::ofstream(board + "/ACTIVITY.LOG", std::ios::binary) << log;
    Console twin_console;
    ASSERT_EQ(run_board(twin, night.clock, twin_console), FailureCode::complete);
    ASSERT_EQ(run(night.clock), FailureCode::complete);
    EXPECT_EQ(console_errors, "");
    // The console and the tally are the twin's; the periods add files and no line.
    EXPECT_EQ(console_output, twin_console.output);
    // The tally's first line is the start of the run as fourteen digits: run_date 20261230 and
    // 04:30:00 give "20261230043000".
    const std::string stamp = std::to_string(night.clock.run_date) + "043000\r\n";
    // Leaving a name out touches the rankings and not the counting: SYSOP keeps its 9 messages in
    // the tally of both boards.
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
  // A period has one .DAT file for both of its tables, hence no VXLMONTH.DAT or VXLYEAR.DAT.
  // VELTRIX.ERR is there although no run failed, and the exact set also rules out temporary files
  // left behind.
  std::set<std::string> expected = {"ACTIVITY.LOG", "VELTRIX.BBS", "VELTRIX.CFG", "VELTRIX.DAT", "VELTRIX.ERR",
                                    "VELTRIX.INI",  "VELTRIX.LCK", "VELTRIX.SCR", "VXMONTH.DAT", "VXYEAR.DAT"};
  expected.insert(std::begin(kPeriodBulletins), std::end(kPeriodBulletins));
  EXPECT_EQ(names_in(snapshot()), expected);

  // Periods turned off: their files stay as they were, and no name is left out any more.
  const auto before = snapshot();
  // The file stays but is empty, which must have the same effect as no periods and no excluded
  // names.
  write("VELTRIX.CFG", "");
  ASSERT_EQ(run(make_run_clock(2027, 4, 6, 2, 4, 30, 0)), FailureCode::complete);
  for (const std::string& name : expected) {
    // rfind with position 0 asks whether the name starts with "VX". That picks the ten period
    // files and passes over the VELTRIX files, some of which this run has to change.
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
  // Only the files of a board without periods, the lock among them.
  EXPECT_EQ(names_in(snapshot()),
            (std::set<std::string>{"ACTIVITY.LOG", "VELTRIX.BBS", "VELTRIX.DAT", "VELTRIX.ERR", "VELTRIX.INI",
                                   "VELTRIX.LCK", "VELTRIX.SCR"}));
  EXPECT_EQ(console_errors, "");
}

// A quiet run sums up the night in one line, and names the periods' files it wrote; a
// board without periods keeps the line it always had.
TEST_F(Periods, AQuietRunNamesThePeriodFilesItWrote) {
  write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-11-94", 3));
  write("VELTRIX.INI", settings_file());
  // Each call makes its own Console, so the returned text is that of one run and can be compared
  // whole.
  const auto quiet_run = [&] {
    Console console;
    console.quiet = true;
    EXPECT_EQ(run_board(dir, fixed_clock(), console), FailureCode::complete) << console.errors;
    return console.output;
  };
  write("VELTRIX.CFG", "periods = month\r\n");
  EXPECT_EQ(quiet_run(),
            "veltrix: 1 session counted, 3 messages, 1 user added, 0 updated; VXMONTH.DAT, VXMONTH.BBS, "
            "VXMONTH.SCR, VXLMONTH.BBS and VXLMONTH.SCR written beside them\n");
  std::remove(path("VELTRIX.CFG").c_str());
  // Without this the second run would find the session already counted and could not report "1
  // session counted" and "1 user added" again.
  std::remove(path("VELTRIX.DAT").c_str());
  EXPECT_EQ(quiet_run(), "veltrix: 1 session counted, 3 messages, 1 user added, 0 updated\n");
}

TEST(BoardConfigFile, LinesAsTheProgramTakesThem) {
  // Keys match in any case, blanks around names go, a semicolon starts a comment, and both line
  // ends are taken. The 0x1A byte ends the text, so the last exclude is neither taken nor warned
  // about. It stands in a literal of its own because "\x1aexclude" would read the "e" as another
  // hex digit.
  const BoardConfig config = parse_board_config(
      "; left out of every ranking\r\n"
      "Exclude = Sysop \t\r\n"
      "\r\n"
      "   EXCLUDE=Message Robot ; the mail robot\n"
      "exclude =\r\n"
      "periods = Month\r\n"
      "colour = blue\r\n"
      "just words\r\n"
      "periods = year, weekly\r\n"
      "\x1a"
      "exclude = after the end of the file\r\n");
  ASSERT_EQ(config.excluded.size(), 2u);
  EXPECT_EQ(config.excluded[0].name, "Sysop");
  EXPECT_EQ(config.excluded[0].line, 2u);
  EXPECT_EQ(config.excluded[1].name, "Message Robot");
  EXPECT_EQ(config.excluded[1].line, 4u);
  // The later periods line wins, less the word it cannot read.
  EXPECT_FALSE(config.month);
  EXPECT_TRUE(config.year);
  std::vector<std::pair<std::uint64_t, std::string>> warnings;
  for (const Finding& w : config.warnings) {
    EXPECT_TRUE(w.wrong);
    warnings.emplace_back(w.line, w.text);
  }
  EXPECT_EQ(warnings, (std::vector<std::pair<std::uint64_t, std::string>>{
                          {5, "exclude: no name: left out"},
                          {7, "unknown key \"colour\" (exclude, periods): the line is left out"},
                          {8, "\"just words\" is not a setting (key = value): left out"},
                          {9, "periods set again (first on line 6): this line replaces it"},
                          {9, "periods: \"weekly\" is not a period (month, year, both or none): left out"}}));

  struct Case {
    const char* value;
    bool month, year;
  } cases[] = {{"month", true, false},     {"YEAR", false, true},  {"both", true, true},
               {"month year", true, true}, {"none", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    const BoardConfig periods = parse_board_config(std::string("periods = ") + c.value + "\n");
    EXPECT_EQ(periods.month, c.month) << c.value;
    EXPECT_EQ(periods.year, c.year) << c.value;
    // An empty value turns both periods off just as "none" does, but it is told as a warning,
    // while "none" is a proper setting and passes in silence.
    EXPECT_EQ(periods.warnings.size(), std::string(c.value).empty() ? 1u : 0u) << c.value;
  }
}

// Period files and settings files put together from pieces at random, hand edits among
// them: read without harm, and a period table the run writes reads back as it was.
TEST(PeriodFile, PiecesAtRandomReadSafelyAndWrittenTablesReadBack) {
  // Good and bad pieces mixed: a thirteenth month, a heading cut short, a user whose name looks
  // like a heading, a total above 65535, a line with one count. Pieces without a line end run into
  // whatever follows them. The NUL needs its explicit length, or the string would be empty.
  const std::string pieces[] = {"[2026-12]\r\n",
                                "[2026]\r\n",
                                "[2026-13]\n",
                                "[]\r\n",
                                "[2026-1",
                                user_line("NIGHT OWL", 12, 3),
                                user_line("HAWK", 99999, 65535),
                                user_line("[2026-11]", 1, 1),
                                "NIGHT OWL                00012\r\n",
                                "\x1a",
                                "\r\n",
                                "\n",
                                "exclude = x\n",
                                "periods=",
                                "month ; year\r\n",
                                std::string("\0", 1),
                                "=",
                                ";"};
  std::uint32_t random = 20261226;
  // A linear congruential generator on 32-bit unsigned arithmetic, which wraps without error. The
  // shift drops the low bits, which repeat after short cycles. With the fixed seed, a failing
  // round comes back the same on the next run of the test.
  auto next = [&random] { return (random = random * 1664525u + 1013904223u) >> 8; };
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    // Takes 0 to 23 pieces, so empty input is among the cases.
    for (std::uint32_t n = next() % 24; n > 0; --n) bytes += pieces[next() % std::size(pieces)];
    (void)parse_board_config(bytes);
    for (const PeriodKind kind : {PeriodKind::month, PeriodKind::year}) {
      PeriodFile file = parse_period_file(bytes, kind, "VXMONTH.DAT");
      // A period file is written from exactly two tables, so input that yields fewer has nothing
      // to write back; parsing it without harm was its test.
      if (file.tables.size() < 2) continue;
      ++compared;
      const std::string written = period_file_bytes(file.tables[0], file.tables[1]);
      const PeriodFile again = parse_period_file(written, kind, "VXMONTH.DAT");
      // However damaged the input was, what the run writes from it must read back without a
      // warning.
      ASSERT_TRUE(again.warnings.empty()) << written;
      ASSERT_EQ(again.tables.size(), 2u);
      for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(again.tables[t].id, file.tables[t].id);
        ASSERT_EQ(again.tables[t].users.size(), file.tables[t].users.size());
        for (std::size_t u = 0; u < file.tables[t].users.size(); ++u) {
          const PeriodUser& was = file.tables[t].users[u];
          const PeriodUser& is = again.tables[t].users[u];
          EXPECT_EQ(std::string(is.name, 25), std::string(was.name, 25));
          // Writing caps a total at 65535, so a hand-written 99999 comes back as 65535; the
          // largest best among the pieces is 65535 itself and needs no cap.
          EXPECT_EQ(is.total, std::min<std::uint32_t>(was.total, 65535));
          EXPECT_EQ(is.best, was.best);
        }
      }
    }
  }
  // Guards against a test that passes by comparing nothing, should the parser begin to refuse most
  // input.
  EXPECT_GT(compared, 200);
}

TEST(LeftOutNames, ComparedAsAHeaderWritesTheName) {
  // The longer name is cut to its first 25 characters, "A NAME LONGER THAN TWENTY". The cases
  // below hold it against exactly those, which match, and against one letter fewer, which does
  // not.
  const LeftOutNames left_out{{fold_name("sysop"), fold_name("A Name Longer Than Twenty-Five Letters")}};
  struct Case {
    const char* tally_name;
    bool left_out;
  } cases[] = {{"SYSOP", true},
               {"Sysop\t", true},
               {"sysop", true},
               {" SYSOP", false},
               {"SYS OP", false},
               {"SYSOPS", false},
               {"A NAME LONGER THAN TWENTY", true},
               {"A NAME LONGER THAN TWENT", false}};
  for (const Case& c : cases) {
    std::string name = c.tally_name;
    // is_left_out gets a bare pointer, so the name must first have its full fixed width, padded
    // with blanks as in the tally. Blanks at the end therefore do not count, while one in front or
    // in the middle makes another name.
    name.resize(UserName::kSize, ' ');
    EXPECT_EQ(is_left_out(left_out, name.data()), c.left_out) << c.tally_name;
  }
}

// A board as it stands on 12 February 1994, the fixed clock's day: NIGHT OWL and SYSOP wrote this
// month, HAWK on 31 January, so last month's table has one user. The old bulletins hold marker
// texts that show whether a run replaced them, and there is no tally yet.
class Config : public Board {
 public:
  void SetUp() override {
    Board::SetUp();
    write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-11-94", 3) + session("11:00", "SYSOP", "02-11-94", 8) +
                              session("12:00", "HAWK", "01-31-94", 2));
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.BBS", "old plain");
    write("VELTRIX.SCR", "old colour");
  }
};

TEST_F(Config, WarningsAreToldAndTheRunGoesOn) {
  write("VELTRIX.CFG", "exclude = sysop\nperiods = month\ncolour = blue\n");
  write("VXMONTH.DAT", "[1994-02]\r\nHAND EDITED\r\n" + user_line("HAWK", 99999, 4) + "[1994]\r\n" +
                           user_line("HAWK", 1, 1) + "[1994-01]\r\n" + user_line("OWL", 5, 5) +
                           user_line("OWL", 1, 7));
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(console_errors,
            "veltrix: warning: VELTRIX.CFG:3: unknown key \"colour\" (exclude, periods): the line is left out\n"
            "veltrix: warning: VXMONTH.DAT:2: not a period line nor a user line (a name of 25 characters, two "
            "counts of five digits): left out\n"
            "veltrix: warning: VXMONTH.DAT:4: not a period line of a month ([YYYY-MM]): it and its user lines "
            "are left out\n");
  // The hand-edited total stays at the ceiling the tally has; January's table is last
  // month's, its two lines for OWL one (as the table changes).
  EXPECT_EQ(read("VXMONTH.DAT"), "[1994-02]\r\n" + user_line("HAWK", 65535, 4) + user_line("NIGHT OWL", 3, 3) +
                                     user_line("SYSOP", 8, 8) + "[1994-01]\r\n" + user_line("OWL", 6, 7) +
                                     user_line("HAWK", 2, 2));
  // With 8 messages SYSOP would lead this ranking, so its absence comes from the exclude line and
  // not from a low place.
  EXPECT_EQ(read("VELTRIX.BBS").find("SYSOP"), std::string::npos);
  EXPECT_EQ(read("VXMONTH.BBS").find("SYSOP"), std::string::npos);
  EXPECT_NE(read("VXMONTH.BBS").find("February 1994: Message Activity up to Saturday 12th February, 1994"),
            std::string::npos);
  EXPECT_FALSE(exists("VXYEAR.DAT"));
}

// A settings file that is there but cannot be read fails the run before it counts
// anything, as an unreadable VELTRIX.INI does.
TEST_F(Config, AnUnreadableFileFailsTheRunAsTheSettingsDo) {
  // Opening a FIFO to read normally waits until something opens it to write, so the second case
  // also shows that the run fails instead of hanging.
  for (const char* kind : {"a directory", "a FIFO"}) {
    SCOPED_TRACE(kind);
    // Clears whichever kind the round before left; in the first round there is nothing to remove,
    // which is no error.
    std::filesystem::remove_all(path("VELTRIX.CFG"));
    if (std::string(kind) == "a directory") {
      ASSERT_EQ(mkdir(path("VELTRIX.CFG").c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkfifo(path("VELTRIX.CFG").c_str(), 0644), 0);
    }
    ASSERT_EQ(run(), FailureCode::config_error);
    EXPECT_EQ(console_output, failed_console("Error in VELTRIX.INI"));
    // Only the start is compared, since the system's own error text follows it. This line names
    // VELTRIX.CFG, while the console and the error log keep the message for VELTRIX.INI.
    EXPECT_EQ(console_errors.rfind("veltrix: VELTRIX.CFG: cannot open: ", 0), 0u) << console_errors;
    EXPECT_EQ(read("VELTRIX.BBS"), "old plain");
    EXPECT_EQ(read("VELTRIX.SCR"), "old colour");
    // The tally was created with its first stamp, but the run's own stamp is not in it, so the
    // log's sessions stay uncounted and a later run can still take them.
    EXPECT_EQ(read("VELTRIX.DAT"), "19800101000000\r\n");
  }
  EXPECT_EQ(read("VELTRIX.ERR"), "12-02-94\r\nError in VELTRIX.INI\r\n12-02-94\r\nError in VELTRIX.INI\r\n");
}

TEST_F(Config, APeriodFileThatCannotBeOpenedFailsTheRunAsTheTallyDoes) {
  write("VELTRIX.CFG", "periods = year\n");
  // A directory cannot be opened for writing even by root, unlike a file without write permission,
  // so the failure does not depend on who runs the test.
  ASSERT_EQ(mkdir(path("VXLYEAR.SCR").c_str(), 0755), 0);
  ASSERT_EQ(run(), FailureCode::tally_unavailable);
  EXPECT_EQ(console_errors.rfind("veltrix: VXLYEAR.SCR: cannot open: ", 0), 0u) << console_errors;
  EXPECT_EQ(read("VELTRIX.BBS"), "old plain");
  EXPECT_EQ(read("VXYEAR.DAT"), "");  // made, empty, as an absent bulletin is
}

// A period file linked by hand to another file of the run would be written twice in one
// commit: the run refuses it and changes nothing.
TEST_F(Config, APeriodFileThatIsAnotherFileOfTheRunIsRefused) {
  write("VELTRIX.CFG", "periods = month\n");
  write("VELTRIX.DAT", "19940211000000\r\n" + user_line("HAWK", 1, 1));
  // Made beforehand so that the refused run has no absent file to create, and the board can be
  // compared as a whole before and after.
  for (const char* name : {"VXMONTH.DAT", "VXMONTH.BBS", "VXMONTH.SCR", "VXLMONTH.BBS"}) write(name, "");
  for (const char* other : {"VELTRIX.DAT", "VXMONTH.DAT"}) {
    SCOPED_TRACE(other);
    // link fails if the new name already exists, so the link of the round before has to go first.
    std::remove(path("VXLMONTH.SCR").c_str());
    ASSERT_EQ(link(path(other).c_str(), path("VXLMONTH.SCR").c_str()), 0);
    auto before = snapshot();
    ASSERT_EQ(run(), FailureCode::tally_unavailable);
    EXPECT_EQ(console_errors, std::string("veltrix: VXLMONTH.SCR: is the same file as ") + other +
                                  "; refusing to write it twice\n");
    auto after = snapshot();
    // These two belong to the run itself and may change even when it is refused: a failure adds
    // its record to VELTRIX.ERR.
    for (const char* record : {"VELTRIX.ERR", "VELTRIX.LCK"}) {
      before.erase(record);
      after.erase(record);
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(Config, AFileOfMegabytesIsReadOnlyAsFarAsASettingsFileGoes) {
  std::string config = "periods = year\n";
  while (config.size() <= (1u << 20)) config += "; a comment line of a settings file that runs on and on\n";
  // The padding above passes 1 MiB, so this exclude lies beyond the part that is read and HAWK
  // stays in the ranking, while "periods = year" on the first line takes effect.
  write("VELTRIX.CFG", config + "exclude = HAWK\n");
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(console_errors,
            "veltrix: warning: VELTRIX.CFG:0: longer than 1 MiB: the rest of the file is left out\n");
  EXPECT_TRUE(exists("VXYEAR.DAT"));
  EXPECT_NE(read("VELTRIX.BBS").find("HAWK"), std::string::npos);
}

TEST_F(Config, CheckAndPreviewShowWhatTheRunWouldWrite) {
  write("VELTRIX.CFG", "exclude = sysop\nexclude = NOBODY\nperiods = both\n");
  // Taken before the check, so the one comparison after the preview shows that neither of them
  // wrote to the board.
  const auto before = snapshot();
  const CheckResult check = check_board(dir, ClockSource(fixed_clock));
  EXPECT_EQ(check.status, 65);
  // Each line is looked for by itself, so their order in the report is left open. The users
  // counted include the excluded ones: "2 users" for February are NIGHT OWL and SYSOP.
  for (const char* line :
       {"VELTRIX.CFG:1: exclude: \"sysop\", left out of the rankings of every bulletin\n",
        "VELTRIX.CFG:2: exclude: \"NOBODY\", left out of the rankings of every bulletin\n",
        "VELTRIX.CFG:3: periods: month and year\n",
        "VXMONTH.DAT:0: the run writes this month, February 1994, 2 users to VXMONTH.BBS and VXMONTH.SCR; "
        "last month, January 1994, 1 user to VXLMONTH.BBS and VXLMONTH.SCR\n",
        "VXYEAR.DAT:0: the run writes this year, 1994, 3 users to VXYEAR.BBS and VXYEAR.SCR; last year, "
        "1993, 0 users to VXLYEAR.BBS and VXLYEAR.SCR\n",
        "VELTRIX.CFG:2: warning: exclude \"NOBODY\" matches no user of the tally\n"}) {
    EXPECT_NE(check.report.find(line), std::string::npos) << line << check.report;
  }
  EXPECT_EQ(check.report.find("\"sysop\" matches no user"), std::string::npos);

  Console console;
  std::string screen;
  ASSERT_EQ(preview_board(dir, ClockSource(fixed_clock), console, PreviewStyle::plain, &screen),
            FailureCode::complete);
  EXPECT_EQ(snapshot(), before);
  // The run then writes what the preview showed, in the same order.
  ASSERT_EQ(run(), FailureCode::complete);
  std::string written;
  // The plain bulletins in the order of the preview: the main one, then for each period the
  // current and the last. The files hold CP437 and the preview gives UTF-8, so they are converted
  // before the comparison.
  for (const char* name : {"VELTRIX.BBS", "VXMONTH.BBS", "VXLMONTH.BBS", "VXYEAR.BBS", "VXLYEAR.BBS"}) {
    append_cp437_as_utf8(written, read(name));
  }
  EXPECT_EQ(screen, written);
}

}  // namespace
}  // namespace veltrix::testing
