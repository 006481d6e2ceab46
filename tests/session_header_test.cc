// Which header lines count: one table of lines and their verdicts.
#include <optional>
#include <random>

#include "base/files.h"
#include "board_fixture.h"
#include "log/reference/plain_header.h"
#include "log/reference/plain_walk.h"
#include "log/session_header.h"
#include "log_fixture.h"
#include "run/header_rules.h"
#include "settings/settings.h"
#include "tally/tally.h"

namespace veltrix::testing {
namespace {

using reference::plain_header_verdict;
using reference::walk_rules;

struct HeaderCase {
  const char* what;
  std::string line;  // without its line end
  bool counts;
  std::string stamp = "19940212183005";
  std::string local_flag = "Y\n";
  std::string limit = "1000\n";
  int run_year = 1994;
  // The run starts on run_day (MMDD) of run_year at run_time: by default the year's last
  // second, so that no date of the year is after it.
  int run_day = 1231;
  std::int32_t run_time = 235959;
  // Where the row is about the test that passes the header over: that test's verdict.
  std::optional<HeaderVerdict> verdict = std::nullopt;
};

// Judges headers with the rules a run makes from its tally's stamp and its settings.
class HeaderTest : public Board {
 public:
  // Judges `line` as the log reader sees it: with a line end, cut to 84 characters.
  bool judge(const HeaderCase& c, SessionHeader* header) { return verdict(c, header) == HeaderVerdict::counts; }

  HeaderVerdict verdict(const HeaderCase& c, SessionHeader* header) {
    fresh();
    write("VELTRIX.DAT", stamp(c.stamp));
    TallyStore tally;
    BoardDir board;
    EXPECT_TRUE(open_board_dir(dir, board));
    int error = 0;
    EXPECT_EQ(open_tally(board, TallyOptions{}, tally, &error), TallyOpenResult::opened);
    write("VELTRIX.INI", "T\r\nT\r\n" + dos(c.local_flag) + dos(c.limit) + "\r\n10\r\n");
    TextReader config(open_for_reading(path("VELTRIX.INI")), 4096);
    Settings settings;
    EXPECT_EQ(read_settings(config, settings), SettingsResult::read);

    std::string bytes = c.line + "\r\n";
    Line line;
    split_line(bytes.data(), bytes.data() + bytes.size(), kLogReadCapacity, &line);
    const HeaderRules rules = header_rules(tally.stamp, settings, c.run_year * 10000 + c.run_day, c.run_time);
    // Every set of kernels this processor runs gives the verdict and the fields of the
    // chosen one.
    const HeaderVerdict verdict = parse_session_header(line, rules, header);
    for (const LogKernels& kernels : log_kernels_here()) {
      SessionHeader other;
      EXPECT_EQ(parse_session_header(line, rules, &other, kernels), verdict)
          << c.what << ", kernels " << kernels.name;
      if (verdict == HeaderVerdict::counts) {
        EXPECT_EQ(other.user_name.view(), header->user_name.view()) << c.what << ", kernels " << kernels.name;
        EXPECT_EQ(other.bracket_number, header->bracket_number) << c.what << ", kernels " << kernels.name;
        EXPECT_STREQ(other.date_key, header->date_key) << c.what << ", kernels " << kernels.name;
      }
    }
    return verdict;
  }

 private:
  static std::string dos(std::string text) {
    if (!text.empty() && text.back() == '\n') text.replace(text.size() - 1, 1, "\r\n");
    return text;
  }
};

const std::string kName = "NIGHT OWL";

TEST_F(HeaderTest, Verdicts) {
  // A "-" before the date would hide a dashed date, so cases with a minus sign in
  // them write their date with slashes.
  const std::string later = "02-13-94", earlier = "02-11-94", same = "02-12-94";
  const HeaderCase cases[] = {
      {"a later date", header_text("10:00", kName, later), true},
      {"an earlier date", header_text("23:59", kName, earlier), false},
      {"an event entry", header_text("10:00", kName, later, "Schedule Event"), false},
      {"no date", header_text("10:00", kName, "02 13 94"), false},
      {"date with slashes", header_text("10:00", kName, "02/13/94"), true},
      {"date with dots", header_text("10:00", kName, "02.13.94"), true},
      {"older date with slashes", header_text("10:00", kName, "02/11/94"), false},
      {"two separators that differ", header_text("10:00", kName, "02-13/94"), false},
      {"separator first seen in the name: the date in digits after it", header_text("10:00", "JEAN-LUC", later),
       true},
      {"a dot that does not count leaves the dashes", header_text("10:00", kName, later, "v.2 node"), true},
      {"a dot that counts wins over dashes (later)", header_text("10:00", kName, earlier, "02.13.94"), true},
      {"a dot that counts wins over dashes (earlier)", header_text("10:00", kName, later, "02.11.94"), false},
      {"a slash that counts wins over dashes", header_text("10:00", kName, earlier, "02/13/94"), true},
      {"date letters compare without case (a > 1)", header_text("10:00", kName, "02-1a-94"), true},
      // Times on the stamp's own date: 18:30:05.
      {"same date, the stamp's minute", header_text("18:30", kName, same), false},
      {"same date, the next minute", header_text("18:31", kName, same), true},
      {"same date, earlier", header_text("09:00", kName, same), false},
      {"same date, minute of a stamp at :00 seconds", header_text("18:30", kName, same), false, "19940212183000"},
      {"same date, a minute later, stamp at :00", header_text("18:31", kName, same), true, "19940212183000"},
      {"later date at 00:00", header_text("00:00", kName, later), true},
      {"later date at 24:60", header_text("24:60", kName, later), true},
      {"hour 25", header_text("25:00", kName, later), false},
      {"minute 61", header_text("10:61", kName, later), false},
      {"negative hour", header_text("-1:00", kName, "02/13/94"), false},
      {"negative minute", header_text("10:-1", kName, "02/13/94"), false},
      // Local sessions and the third settings line.
      {"local, flag Y", header_text("10:00", kName, later, "logged on locally"), true},
      {"local, flag N", header_text("10:00", kName, later, "logged on locally"), false, "19940212183005", "N\n"},
      {"local, flag No", header_text("10:00", kName, later, "logged on locally"), false, "19940212183005", "No\n"},
      {"local, flag NO", header_text("10:00", kName, later, "logged on locally"), false, "19940212183005", "NO\n"},
      {"local, flag n", header_text("10:00", kName, later, "logged on locally"), true, "19940212183005", "n\n"},
      {"local, flag blank then N", header_text("10:00", kName, later, "logged on locally"), true, "19940212183005",
       " N\n"},
      {"local, flag empty", header_text("10:00", kName, later, "logged on locally"), true, "19940212183005", "\n"},
      {"not local, flag N", header_text("10:00", kName, later), true, "19940212183005", "N\n"},
      // The bracket and its number.
      {"bracket 999 under 1000", header_text("10:00", kName, later, "", "999"), true},
      {"bracket 1000 under 1000", header_text("10:00", kName, later, "", "1000"), false},
      {"empty brackets", header_text("10:00", kName, later, "", ""), true},
      {"blank brackets", header_text("10:00", kName, later, "", "   "), true},
      {"negative bracket", header_text("10:00", kName, "02/13/94", "", "-1"), false},
      {"negative bracket, larger limit", header_text("10:00", kName, "02/13/94", "", "-999"), true,
       "19940212183005", "Y\n", "65000"},
      {"limit 0", header_text("10:00", kName, later), false, "19940212183005", "Y\n", "0\n"},
      {"no bracket at all", "10:00 NIGHT OWL 02-13-94 2400 baud", false},
      {"bracket in column 79", "10:00 " + later + std::string(65, ' ') + "[1]", true},
      {"bracket in column 80", "10:00 " + later + std::string(66, ' ') + "[1]", false},
      {"date beyond the 84th character", "10:00 NIGHT OWL [1]" + std::string(70, ' ') + later, false},
      // Dates that do not lie wholly inside the line.
      {"separator in column 1: the date in digits after it", "0-:0-00 " + later + " NIGHT OWL [1]", true},
      {"separator in column 1, no date in digits", "0-:0-00 NIGHT OWL [1]", false},
      {"date cut by the end of the line", "10:00 NIGHT OWL [1] 02-13-9", false},
      {"date ending the line", "10:00 NIGHT OWL [1] 02-13-94", true},
      // Two-digit years across a turn of the century.
      {"year 00 after a stamp in 1999, run in 2000", header_text("10:00", kName, "01-01-00"), true,
       "19991231235959", "Y\n", "1000\n", 2000},
      {"year 99 after a stamp in 2000", header_text("10:00", kName, "12-31-99"), false, "20000101000000", "Y\n",
       "1000\n", 2000},
      {"first run of a new board in 2026", header_text("10:00", kName, "12-20-26"), true, "19800101000000", "Y\n",
       "1000\n", 2026},
      {.what = "next year's date is after a run in 2026",
       .line = header_text("10:00", kName, "01-02-27"),
       .counts = false,
       .stamp = "20261231000000",
       .run_year = 2026,
       .verdict = HeaderVerdict::after_run},
      {"next year's date, counted in that year", header_text("10:00", kName, "01-02-27"), true, "20261231000000",
       "Y\n", "1000\n", 2027},
      {"year 28 is 1928 for a run in 2026", header_text("10:00", kName, "01-02-28"), false, "19800101000000", "Y\n",
       "1000\n", 2026},
      {"year not in digits", header_text("10:00", kName, "02-13-9x"), false},
      // A name that hides the date from the first look: the date in digits after it.
      {"a hyphen in a short name", header_text("10:00", "X-MAN", later), true},
      {"dots in the name, a date with dots", header_text("10:00", "J.R. HACKER", "02.13.94"), true},
      {"a slash in the name, a date with slashes", header_text("10:00", "AC/DC FAN", "02/13/94"), true},
      {.what = "after a hyphenated name, the first date in digits is the date",
       .line = header_text("10:00", "X-MAN 01-01-90", later),
       .counts = false,
       .verdict = HeaderVerdict::older_than_stamp},
      {.what = "after a hyphenated name, a letter in the day is no date",
       .line = header_text("10:00", "X-MAN", "02-1a-94"),
       .counts = false,
       .verdict = HeaderVerdict::no_date},
      {.what = "after a hyphenated name, a letter in the month is no date",
       .line = header_text("10:00", "X-MAN", "0a-13-94"),
       .counts = false,
       .verdict = HeaderVerdict::no_date},
      {"a year with a letter, then a date in digits", header_text("10:00", kName, "02-13-9x " + later), true},
      {"after a hyphenated name, a date ending the line", "10:00 X-MAN [1] 02-13-94", true},
      {.what = "after a hyphenated name, a date cut by the end of the line",
       .line = "10:00 X-MAN [1] 02-13-9",
       .counts = false,
       .verdict = HeaderVerdict::no_date},
      {.what = "after a hyphenated name, a date across the 84th character",
       .line = "10:00 X-MAN [1]" + std::string(62, ' ') + later,
       .counts = false,
       .verdict = HeaderVerdict::no_date},
      // A date the first look reads is the date, even one in the name.
      {.what = "a date in the name is the date: older",
       .line = header_text("10:00", "FAN 01-01-90", later),
       .counts = false,
       .verdict = HeaderVerdict::older_than_stamp},
      {"a date in the name is the date: later", header_text("10:00", "FAN 02-13-94", earlier), true},
      // The run's own start: 13 February 1994 at 10:00:30, the stamp 12 February at 18:30:05.
      {.what = "the run's date, its minute",
       .line = header_text("10:00", kName, later),
       .counts = true,
       .run_day = 213,
       .run_time = 100030},
      {.what = "the run's date, the next minute",
       .line = header_text("10:01", kName, later),
       .counts = false,
       .run_day = 213,
       .run_time = 100030,
       .verdict = HeaderVerdict::after_run},
      {.what = "the run's minute, the run at :00 seconds",
       .line = header_text("10:00", kName, later),
       .counts = true,
       .run_day = 213,
       .run_time = 100000},
      {.what = "the day after the run, with dots",
       .line = header_text("00:00", kName, "02.14.94"),
       .counts = false,
       .run_day = 213,
       .run_time = 100030,
       .verdict = HeaderVerdict::after_run},
      {.what = "the day after the run, with slashes",
       .line = header_text("00:00", kName, "02/14/94"),
       .counts = false,
       .run_day = 213,
       .run_time = 100030,
       .verdict = HeaderVerdict::after_run},
      {.what = "the day before the run, at 24:60",
       .line = header_text("24:60", kName, same),
       .counts = true,
       .run_day = 213,
       .run_time = 100030},
      {.what = "after the run, and hour 25",
       .line = header_text("25:00", kName, "02-14-94"),
       .counts = false,
       .run_day = 213,
       .run_time = 100030,
       .verdict = HeaderVerdict::time_out_of_range},
      {.what = "month 23 waits through 2026",
       .line = header_text("10:00", kName, "23-12-26"),
       .counts = false,
       .stamp = "20261222030000",
       .run_year = 2026,
       .verdict = HeaderVerdict::after_run},
      {.what = "month 23 of 2026, in the first minute of 2027",
       .line = header_text("10:00", kName, "23-12-26"),
       .counts = true,
       .stamp = "20261231235959",
       .run_year = 2027,
       .run_day = 101,
       .run_time = 0},
      {.what = "day 45 waits through 2026",
       .line = header_text("10:00", kName, "12-45-26"),
       .counts = false,
       .stamp = "20261222030000",
       .run_year = 2026,
       .verdict = HeaderVerdict::after_run},
      {.what = "the last day of 1999, before a run in 2000",
       .line = header_text("23:59", kName, "12-31-99"),
       .counts = true,
       .stamp = "19991230000000",
       .run_year = 2000,
       .run_day = 101,
       .run_time = 500},
      {.what = "the first day of 2000, after a run in 1999",
       .line = header_text("00:00", kName, "01-01-00"),
       .counts = false,
       .stamp = "19991230000000",
       .run_year = 1999,
       .verdict = HeaderVerdict::after_run},
      // A byte 26 is an ordinary character of the log, but not of a tallied name.
      {.what = "a byte 26 in the name",
       .line = header_text("10:00", "NIGHT\x1aOWL", later),
       .counts = false,
       .verdict = HeaderVerdict::end_mark_in_name},
      {"a byte 26 past the name's 25 characters", header_text("10:00", std::string(25, 'N') + "\x1a", later), true},
      {"a byte 26 elsewhere in the header", header_text("10:00", kName, later, "2400\x1a baud"), true},
  };
  for (const HeaderCase& c : cases) {
    SessionHeader header;
    const HeaderVerdict verdict_of_line = verdict(c, &header);
    EXPECT_EQ(verdict_of_line == HeaderVerdict::counts, c.counts) << c.what << ": " << c.line;
    if (c.verdict) {
      EXPECT_EQ(verdict_of_line, *c.verdict) << c.what << ": " << c.line;
    }
  }
}

TEST_F(HeaderTest, Names) {
  const struct {
    std::string line;
    std::string name;
  } cases[] = {
      {header_text("10:00", "NIGHT OWL", "02-13-94"), "NIGHT OWL                "},
      {"10:00 [1] 02-13-94", std::string(25, ' ')},
      {"10:00 A NAME OF MORE THAN TWENTYFIVE [1] 02-13-94", "A NAME OF MORE THAN TWENT"},
      {"10:00  OWL [1] 02-13-94", " OWL                     "},
      {"10:00[X]OWL [1] 02-13-94", "X]OWL                    "},
  };
  for (const auto& c : cases) {
    HeaderCase hc{"name", c.line, true};
    SessionHeader header;
    ASSERT_TRUE(judge(hc, &header)) << c.line;
    EXPECT_EQ(std::string(header.user_name.view()), c.name) << c.line;
  }
  SessionHeader header;
  ASSERT_TRUE(judge({"key", header_text("10:00", kName, "02/13/94"), true}, &header));
  EXPECT_STREQ(header.date_key, "94/02/13");
  EXPECT_EQ(header.date_separator, '/');
  EXPECT_EQ(header.bracket_number, 3);
  // The date in digits after a name with dots.
  ASSERT_TRUE(judge({"key", header_text("10:00", "J.R. HACKER", "02.13.94"), true}, &header));
  EXPECT_STREQ(header.date_key, "94.02.13");
  EXPECT_EQ(header.date_separator, '.');
  EXPECT_EQ(std::string(header.user_name.view()), "J.R. HACKER              ");
}

// Every set of kernels against the plain reading of log/reference/plain_header.h, on header lines of every shape:
// lines the board writes, with characters changed at random, phrases and brackets put
// in, cut short; read as the log's walk hands them over (in its buffer, with slack) and
// as a copy.
TEST(HeaderAgreement, JudgeAgreesWithAPlainReading) {
  std::mt19937 random(1994);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string alphabet = "0123456789-/.:[] \t+vyAaZz\x1a";
  const char* const dates[] = {"02-13-94", "02/12/94", "02.11.94", "12-31-99",
                               "01-01-00", "1a-2B-94", "1A-3:-94", "02-12-9x"};
  const char* const rests[] = {"2400 baud", "Schedule Event", "logged on locally", "v.2 node [7]", "", "02.13.94"};
  const char* const brackets[] = {"  3",  "999",   "1000", "",         "-1",        " +5",
                                  "\t12", "65536", "x",    "12345678", "123456789", " 4294967297"};
  HeaderRules rules_by_kind[6];
  for (int k = 0; k < 6; ++k) {
    HeaderRules& rules = rules_by_kind[k];
    rules = walk_rules();
    rules.stamp_time = k == 0 ? 183005 : k == 1 ? 0 : k == 2 ? 235959 : k == 3 ? 246100 : 183005;
    rules.run_year = static_cast<std::uint16_t>(k == 1 ? 2000 : k == 2 ? 50 : 1994);
    rules.leave_out_local = k == 1;
    rules.bracket_limit = static_cast<std::uint16_t>(k == 2 ? 65535 : 1000);
  }
  // Keys that are no date of the stamp's year as a header reads it: another year, another
  // separator, letters (the same day as "1a-2B-94" when case is set aside), a character
  // past the digits in the last place; stamp and run times past a day's last minute and
  // before its first.
  HeaderRules& odd = rules_by_kind[3];
  odd.dash_key = "94-1A-2b";
  odd.slash_key = "94-02-12";
  odd.dot_key = "95.01.01";
  std::memcpy(odd.run_dash_key, "94-02-1:", 9);
  std::memcpy(odd.run_slash_key, "94/02/12", 9);
  std::memcpy(odd.run_dot_key, "93.12.31", 9);
  odd.run_time = 999999;
  HeaderRules& run_at_midnight = rules_by_kind[4];
  std::memcpy(run_at_midnight.run_dash_key, "94-02-13", 9);
  std::memcpy(run_at_midnight.run_slash_key, "94/02/13", 9);
  std::memcpy(run_at_midnight.run_dot_key, "94.02.13", 9);
  run_at_midnight.run_time = -1;
  // A stamp later than the run's century window: every header is older.
  rules_by_kind[5].run_year = 1998;
  rules_by_kind[5].stamp_year = 2000;
  int counted = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string time = std::to_string(pick(30)) + ":" + std::to_string(pick(70));
    const std::string name = pick(4) == 0 ? std::string(pick(30), 'N') : "NIGHT OWL";
    const char* const date = dates[pick(std::size(dates))];
    const char* const bracket = brackets[pick(std::size(brackets))];
    // Now and then the date before the bracket, whose number then ends the line.
    std::string text = pick(8) == 0 ? time + " " + name + " " + date + " [" + bracket
                                    : header_text(time, name, date, rests[pick(std::size(rests))], bracket);
    for (std::size_t changes = pick(4); changes > 0; --changes) {
      text[pick(text.size())] = alphabet[pick(alphabet.size())];
    }
    if (pick(4) == 0) text.resize(pick(text.size() + 1));
    if (pick(8) == 0) text.insert(pick(text.size() + 1), std::string(pick(50), ' '));
    if (text.size() > 84) text.resize(84);
    const HeaderRules& rules = rules_by_kind[pick(std::size(rules_by_kind))];

    // In a reader's buffer the line's end and the next line follow it, or the rest of a
    // line cut short: bytes each question looks for, which none may take for the line's.
    const std::string_view after = "\r\n[7 9:-/.vy\x1a-/.[ \r\n[7 9:-/.vy\x1a-/.[ ";
    std::string held = text + std::string(after.substr(pick(after.size() / 2), kLineSlack));
    Line line;
    line.text = held.data();
    line.length = text.size();
    line.line_end = true;
    line.raw_size = text.size() + 2;
    line.slack = pick(2) == 0;

    SessionHeader expected;
    const HeaderVerdict want = plain_header_verdict(text, rules, &expected);
    if (want == HeaderVerdict::counts) ++counted;
    // Every set of kernels this processor runs.
    for (const LogKernels& kernels : log_kernels_here()) {
      SessionHeader got;
      const HeaderVerdict verdict = parse_session_header(line, rules, &got, kernels);
      const std::string where = "[" + text + "] kernels " + std::string(kernels.name);
      ASSERT_EQ(verdict, want) << where;
      if (want == HeaderVerdict::counts) {
        ASSERT_EQ(got.user_name.view(), expected.user_name.view()) << where;
        ASSERT_EQ(got.bracket_number, expected.bracket_number) << where;
        ASSERT_EQ(got.is_local, expected.is_local) << where;
        ASSERT_EQ(std::string(got.date_key), std::string(expected.date_key)) << where;
        ASSERT_EQ(got.start_hour * 100 + got.start_minute, expected.start_hour * 100 + expected.start_minute)
            << where;
      }
    }
  }
  EXPECT_GT(counted, 1000);  // the lines reach the last step often enough to compare it
}

}  // namespace
}  // namespace veltrix::testing
