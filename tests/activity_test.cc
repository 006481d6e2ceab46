// Whole runs over small logs: the scan loop, the message count and the tally updates,
// checked by their console output and the bytes of VELTRIX.DAT.
#include <vector>

#include "board_fixture.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

const std::string kDate = "02-12-94";  // the fixed clock's day
// The stamp a run puts on the first line of VELTRIX.DAT, from year down to second. Its 14 digits
// and CR LF are the 16 bytes user_lines() skips.
const std::string kRunStamp = "19940212183005\r\n";

std::string banner() { return "\n" + std::string(kBanner) + "\n"; }
std::string closing() { return "\nBuilding bulletin files...\n\n\n"; }
std::string created(const std::string& name) {
  std::string padded = name;
  padded.resize(25, ' ');
  return "\nCreating " + padded + "\n";
}
std::string updated(const std::string& name, unsigned count) {
  std::string padded = name;
  padded.resize(25, ' ');
  return "\nUpdating " + padded + " with " + std::to_string(count) + " new messages\n";
}

class Activity : public Board {
 public:
  // One run of a new board over `log`.
  FailureCode run_log(const std::string& log, const std::string* tally = nullptr) {
    write("ACTIVITY.LOG", log);
    write("VELTRIX.INI", settings_file());
    // A null `tally` leaves VELTRIX.DAT as it is, so the tables call fresh() before each row to
    // start without old users.
    if (tally) write("VELTRIX.DAT", *tally);
    return run();
  }
  std::string user_lines() { return read("VELTRIX.DAT").substr(16); }
};

TEST_F(Activity, ScanLoop) {
  // The rows fit a log read in pieces of at most 84 characters, a line end counted as one. A
  // separator of 83 hyphens and its line end fill one piece; with 84 the line end is left over and
  // stands where the header is expected, so the real header is missed.
  const struct {
    const char* what;
    std::string log;
    // A dot stands for a line with a colon right after a separator, counted or not. With two
    // separators in a row the second takes the header's place and has no colon, so OWL's session
    // is lost without a dot.
    std::string console;  // between the banner and the closing lines
    std::string users;    // the tally's user lines afterwards
  } cases[] = {
      {"a separator at the very end", session("10:00", "OWL", kDate, 1) + kSeparatorLine, "." + created("OWL"),
       user_line("OWL", 1, 1)},
      {"two separators in a row",
       kSeparatorLine + session("10:00", "OWL", kDate, 2) + session("11:00", "HAWK", kDate, 1),
       "." + created("HAWK"), user_line("HAWK", 1, 1)},
      {"a separator of 84 characters hides the header",
       std::string(84, '-') + "\r\n" + header_text("10:00", "OWL", kDate) +
           "\r\nmessage left\r\nSigned off NORMALLY\r\n",
       "", ""},
      {"a separator of 83 characters is whole",
       std::string(83, '-') + "\r\n" + header_text("10:00", "OWL", kDate) +
           "\r\nmessage left\r\nSigned off NORMALLY\r\n",
       "." + created("OWL"), user_line("OWL", 1, 1)},
      {"a header longer than 84: its rest is the first session line",
       kSeparatorLine + header_text("10:00", "OWL", kDate, std::string(60, ' ') + "message left") +
           "\r\nSigned off NORMALLY\r\n",
       "." + created("OWL"), user_line("OWL", 1, 1)},
      {"a separator inside a skipped session starts the next one",
       kSeparatorLine + header_text("00:00", "SYSTEM", kDate, "Schedule Event") + "\r\nmessage left\r\n" +
           session("11:00", "HAWK", kDate, 1),
       ".." + created("HAWK"), user_line("HAWK", 1, 1)},
      {"any line with a colon after a separator gets its dot",
       kSeparatorLine + "Note: no session here\r\n" + kSeparatorLine + "no colon\r\n", ".", ""},
      {"an event entry gets its dot and counts nothing",
       kSeparatorLine + header_text("00:00", "SYSTEM", kDate, "Schedule Event") +
           "\r\nmessage left\r\nSigned off NORMALLY\r\n",
       ".", ""},
      {"a session without messages touches nothing", session("10:00", "OWL", kDate, 0), ".", ""},
  };
  for (const auto& c : cases) {
    fresh();
    ASSERT_EQ(run_log(c.log), FailureCode::complete) << c.what;
    EXPECT_EQ(console_output, banner() + c.console + closing()) << c.what;
    EXPECT_EQ(user_lines(), c.users) << c.what;
  }
}

TEST_F(Activity, MessageCount) {
  const std::string header = kSeparatorLine + header_text("10:00", "OWL", kDate) + "\r\n";
  // The message phrase is tested before the log-off markers: "message left, FORCED OFF" counts one
  // message and leaves the session open, so the next line makes two. Then EXCEEDED their Time ends
  // it and the last message falls outside. Both tests heed case.
  const struct {
    const char* what;
    // A counted session runs on past a separator until a marker or the end of the log: with OWL's
    // marker missing, HAWK's two messages join OWL's one. Pieces of 84 characters matter here too:
    // after 78 spaces the phrase breaks into "messag" and "e left" and is not found.
    std::string log;
    // `total` sums a user's sessions, `best` is the largest single one. The row with every marker
    // has sessions of 0, 1, 1 and 0 messages, hence 2 and 1.
    unsigned total, best;  // total 0: no line
  } cases[] = {
      {"three messages", session("10:00", "OWL", kDate, 3), 3, 3},
      {"markers in the wrong case",
       header + "Message left\r\nsigned off normally\r\nmessage left\r\nAuto LogOff\r\nmessage left\r\n", 1, 1},
      {"message left twice on one line", header + "message left, message left\r\nFORCED OFF\r\n", 1, 1},
      {"a message line that also holds a marker",
       header + "message left, FORCED OFF\r\nmessage left\r\nEXCEEDED their Time\r\nmessage left\r\n", 2, 2},
      {"every log-off marker ends a session",
       header + "Auto LogOff\r\n" + header + "message left\r\nOff by DROPPING CARRIER\r\n" + header +
           "message left\r\nFORCED OFF\r\n" + header + "EXCEEDED their Time\r\nmessage left\r\n",
       2, 1},
      {"a missing log-off swallows the next session",
       session("10:00", "OWL", kDate, 1, "") + session("11:00", "HAWK", kDate, 2) +
           session("12:00", "OWL", kDate, 0),
       3, 3},
      {"the log ends inside a session", header + "message left\r\nmessage left\r\n", 2, 2},
      {"the log ends without a line end", header + "message left", 1, 1},
      {"a phrase split across two pieces",
       header + std::string(78, ' ') + "message left\r\nSigned off NORMALLY\r\n", 0, 0},
      {"the phrase in each of two pieces",
       header + std::string(70, ' ') + "message left  " + std::string(60, ' ') + "message left\r\nFORCED OFF\r\n",
       2, 2},
  };
  for (const auto& c : cases) {
    fresh();
    ASSERT_EQ(run_log(c.log), FailureCode::complete) << c.what;
    EXPECT_EQ(user_lines(), c.total ? user_line("OWL", c.total, c.best) : "") << c.what;
  }
}

TEST_F(Activity, CountStopsAtTheCeiling) {
  std::string log = kSeparatorLine + header_text("10:00", "OWL", kDate) + "\r\n";
  // 70000 is more than 16 bits hold. A count that wrapped would come out as 4464, so 65535 shows
  // that it stops instead.
  for (int i = 0; i < 70000; ++i) log += "message left\r\n";
  ASSERT_EQ(run_log(log), FailureCode::complete);
  EXPECT_EQ(console_output, banner() + "." + created("OWL") + closing());
  EXPECT_EQ(user_lines(), user_line("OWL", 65535, 65535));
}

// Every count in every width, new and known users, and headers that count nothing
// between the sessions and in a row: the console shows each line and each dot in log
// order, however long the run holds a session before recording it.
TEST_F(Activity, ConsoleShowsEveryLineInLogOrder) {
  // The entry has no log-off line, yet swallows nothing: a skipped session, unlike a counted one,
  // ends at the next separator. Each entry adds just its dot.
  const std::string event = kSeparatorLine + header_text("00:00", "SYSTEM", kDate, "Schedule Event") + "\r\n";
  const unsigned counts[] = {1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535, 2, 3};
  std::string tally = "19940211000000\r\n";
  std::string log, console;
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    const std::string name = "USER " + std::to_string(i);
    // Indexes 1, 4, 7 and 10 are new users, whose lines show no count. The other eight still cover
    // widths of one to five digits: 1, 10, 99, 999, 1000, 10000, 65535 and 3.
    const bool known = i % 3 != 1;
    if (known) tally += user_line(name, 1, 1);
    log += session("10:00", name, kDate, static_cast<int>(counts[i]));
    console += "." + (known ? updated(name, counts[i]) : created(name));
    for (std::size_t e = 0; e < i % 4; ++e) {
      log += event;
      console += ".";
    }
  }
  ASSERT_EQ(run_log(log, &tally), FailureCode::complete);
  EXPECT_EQ(console_output, banner() + console + closing());
}

// Runs of headers that count nothing between the sessions, up to many more than one
// store of dots holds, and enough lines to fill the progress's block several times over:
// every dot and line comes out in log order across the blocks.
TEST_F(Activity, ManyDotsAndBlocksOfProgress) {
  const std::string event = kSeparatorLine + header_text("00:00", "SYSTEM", kDate, "Schedule Event") + "\r\n";
  std::string tally = "19940211000000\r\n";
  std::string log, console;
  for (unsigned i = 0; i < 2500; ++i) {
    // Names come back after 700 sessions. In the first round the even indexes are in the tally and
    // the odd ones are new; from 700 on each name has a line, so its session must show as an
    // update.
    const std::string name = "USER " + std::to_string(i % 700);
    if (i < 700 && i % 2 == 0) tally += user_line(name, 1, 1);
    // The remainder is taken before 1 is added, so ordinary counts run from 1 to 120: session 3
    // gives 111 + 1 = 112. Multiples of 97 get five digits instead, such as 10097 for session 97.
    const unsigned count = i % 97 == 0 ? 10000 + i : 1 + i * 37 % 120;
    log += session("10:00", name, kDate, static_cast<int>(count));
    console += "." + (i < 700 && i % 2 != 0 ? created(name) : updated(name, count));
    for (unsigned e = 0; e < i % 19; ++e) {
      log += event;
      console += ".";
    }
  }
  ASSERT_EQ(run_log(log, &tally), FailureCode::complete);
  // Guards the test itself: with less output the run might never pass from one block to the next,
  // and the comparison below would prove little.
  ASSERT_GT(console.size(), 2 * kConsoleBlock);
  EXPECT_EQ(console_output, banner() + console + closing());
}

// The tally stays from run to run while the log is replaced, so each run sees one session. The
// total goes 3, 8, 10; best goes 3, 5 and stays 5, because 2 is smaller.
TEST_F(Activity, UpdatesAndAppends) {
  // Created with 3, then 5 and 2 in a later run: a count equal to best keeps best.
  ASSERT_EQ(run_log(session("10:00", "NIGHT OWL", kDate, 3)), FailureCode::complete);
  EXPECT_EQ(console_output, banner() + "." + created("NIGHT OWL") + closing());
  EXPECT_EQ(read("VELTRIX.DAT"), kRunStamp + user_line("NIGHT OWL", 3, 3));

  const std::string next_day = "02-13-94";
  write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", next_day, 5));
  ASSERT_EQ(run(make_run_clock(1994, 2, 13, 0, 18, 30, 5)), FailureCode::complete);
  EXPECT_EQ(console_output, banner() + "." + updated("NIGHT OWL", 5) + closing());
  EXPECT_EQ(user_lines(), user_line("NIGHT OWL", 8, 5));

  write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-14-94", 2));
  ASSERT_EQ(run(make_run_clock(1994, 2, 14, 1, 18, 30, 5)), FailureCode::complete);
  EXPECT_EQ(user_lines(), user_line("NIGHT OWL", 10, 5));
}

// The stamp limits by the minute. After a run at 18:30:05 a session of 18:30 is taken as that
// run's own, even if it reached the log later, while one of 18:31 is new.
TEST_F(Activity, SecondRunCountsOnlyWhatIsNew) {
  const std::string log = session("10:00", "OWL", kDate, 2);
  ASSERT_EQ(run_log(log), FailureCode::complete);
  // The same log, and a session in the minute of the first run, count nothing.
  write("ACTIVITY.LOG", log + session("18:30", "OWL", kDate, 4));
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(console_output, banner() + ".." + closing());
  EXPECT_EQ(user_lines(), user_line("OWL", 2, 2));
  // A session of a later minute: the first run that starts in that minute counts it.
  write("ACTIVITY.LOG", log + session("18:31", "OWL", kDate, 4));
  // The first second of the session's minute is enough. The 10:00 session stays out, so the total
  // is 2 + 4 = 6.
  ASSERT_EQ(run(make_run_clock(1994, 2, 12, 6, 18, 31, 0)), FailureCode::complete);
  EXPECT_EQ(user_lines(), user_line("OWL", 6, 4));
}

TEST_F(Activity, TallyLookUp) {
  const std::string stamp_line = "19940211000000\r\n";
  const struct {
    const char* what;
    // A line is the name in 25 columns, then total and best in five digits each, 35 characters in
    // all. The filling spaces take part in the search, so OWL is not found in OWLET. Where only
    // "12" follows the name, it is read as the total, and two messages make it 14.
    std::string tally_users;
    // The sum is held at the ceiling: 65530 + 10 would be 65540 and becomes 65535. best is
    // compared on its own, so HAWK's rises from 2 to 9 although the total cannot move.
    std::string log;
    // A name is found anywhere in a line, but the line keeps and shows its own first 25 columns.
    // Ten X and 25 N match the full-length name from the eleventh column on; the last ten N stand
    // in the number fields and count as 0, giving 00002 twice.
    std::string console;
    // A rewritten line gets its full 35 characters, and text behind them, such as " note", stays.
    // In the NUL row 27 characters become 35, the NUL and "xyz" follow unchanged, and the missing
    // CR LF comes last.
    std::string users_after;
  } cases[] = {
      {"the total stops at 65535, best still rises", user_line("OWL", 65530, 3) + user_line("HAWK", 65535, 2),
       session("10:00", "OWL", kDate, 10) + session("11:00", "HAWK", kDate, 9),
       "." + updated("OWL", 10) + "." + updated("HAWK", 9),
       user_line("OWL", 65535, 10) + user_line("HAWK", 65535, 9)},
      {"names that differ in case are two users", user_line("owl", 1, 1), session("10:00", "OWL", kDate, 2),
       "." + created("OWL"), user_line("owl", 1, 1) + user_line("OWL", 2, 2)},
      {"OWL does not find OWLET", user_line("OWLET", 1, 1), session("10:00", "OWL", kDate, 2), "." + created("OWL"),
       user_line("OWLET", 1, 1) + user_line("OWL", 2, 2)},
      {"only the first of two equal lines is updated", user_line("OWL", 1, 1) + user_line("OWL", 7, 7),
       session("10:00", "OWL", kDate, 2), "." + updated("OWL", 2), user_line("OWL", 3, 2) + user_line("OWL", 7, 7)},
      {"two sessions of one user in one run", "",
       session("10:00", "OWL", kDate, 2) + session("11:00", "OWL", kDate, 3),
       "." + created("OWL") + "." + updated("OWL", 3), user_line("OWL", 5, 3)},
      {"a full-length name found further along a line shows that line's name",
       "XXXXXXXXXX" + std::string(25, 'N') + "\r\n", session("10:00", std::string(25, 'N'), kDate, 2),
       "." + updated("XXXXXXXXXX" + std::string(15, 'N'), 2),
       "XXXXXXXXXX" + std::string(15, 'N') + "0000200002\r\n"},
      {"a short hand-edited line is replaced whole, keeping its line end",
       "OWL                      12\r\n" + user_line("HAWK", 1, 1), session("10:00", "OWL", kDate, 2),
       "." + updated("OWL", 2), user_line("OWL", 14, 2) + user_line("HAWK", 1, 1)},
      {"a short last line without line end gets one", "OWL                      12",
       session("10:00", "OWL", kDate, 2), "." + updated("OWL", 2), user_line("OWL", 14, 2)},
      {"a longer line keeps what follows its 35th character", "OWL                      0000100001 note\r\n",
       session("10:00", "OWL", kDate, 2), "." + updated("OWL", 2), "OWL                      0000300002 note\r\n"},
      {"a short line cut by a NUL: its text is replaced, the line end goes where the input ends",
       std::string("OWL                      12\0xyz", 31), session("10:00", "OWL", kDate, 2),
       "." + updated("OWL", 2), user_line("OWL", 14, 2).substr(0, 35) + std::string("\0xyz\r\n", 6)},
      {"a short line before a byte 26: the line end goes before the mark", "OWL                      12\x1a\x1a",
       session("10:00", "OWL", kDate, 2), "." + updated("OWL", 2), user_line("OWL", 14, 2) + "\x1a"},
      {"an append never runs into a last line without line end", "HAWK                     0000100001",
       session("10:00", "OWL", kDate, 2), "." + created("OWL"), user_line("HAWK", 1, 1) + user_line("OWL", 2, 2)},
  };
  for (const auto& c : cases) {
    fresh();
    const std::string tally = stamp_line + c.tally_users;
    ASSERT_EQ(run_log(c.log, &tally), FailureCode::complete) << c.what;
    EXPECT_EQ(console_output, banner() + c.console + closing()) << c.what;
    EXPECT_EQ(user_lines(), c.users_after) << c.what;
  }
}

// With no VELTRIX.DAT there is no earlier run and so no lower limit: a session almost two years
// old counts as well as last night's.
TEST_F(Activity, FirstRunOfANewBoardCountsTheWholeLog) {
  write("ACTIVITY.LOG", session("10:00", "OWL", "01-05-25", 1) + session("23:59", "OWL", "12-21-26", 2) +
                            session("00:01", "HAWK", "12-22-26", 1));
  write("VELTRIX.INI", settings_file());
  ASSERT_EQ(run(make_run_clock(2026, 12, 22, 2, 3, 0, 0)), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT"), "20261222030000\r\n" + user_line("OWL", 3, 2) + user_line("HAWK", 1, 1));
}

// 22 December 2026, 03:00: a night's run.
const RunClock kNight = make_run_clock(2026, 12, 22, 2, 3, 0, 0);

TEST_F(Activity, NamesThatHoldADateSeparator) {
  // Where the name and the date field both hold a date, the name's is taken. By its date field,
  // the 23rd, ZED's session would lie after the run on the 22nd and stay out. A header without a
  // date counts nothing but still gets its dot, which needs only the colon.
  const struct {
    const char* what;
    std::string log;
    std::string users;
  } cases[] = {
      {"a hyphen in the name", session("10:00", "JEAN-LUC PICARD", "12-21-26", 2),
       user_line("JEAN-LUC PICARD", 2, 2)},
      {"a hyphen in a short name", session("10:00", "X-MAN", "12-21-26", 1), user_line("X-MAN", 1, 1)},
      {"dots in the name, a date with dots", session("10:00", "J.R. HACKER", "12.21.26", 3),
       user_line("J.R. HACKER", 3, 3)},
      // The name's date is the session's: it began on the 21st, not after the run.
      {"a name that holds a whole date", session("10:00", "ZED 12-21-26", "12-23-26", 1),
       user_line("ZED 12-21-26", 1, 1)},
      {"a hyphen in the name and no date", session("10:00", "JEAN-LUC PICARD", "on 21 Dec", 1), ""},
  };
  for (const auto& c : cases) {
    fresh();
    write("ACTIVITY.LOG", c.log);
    write("VELTRIX.INI", settings_file());
    ASSERT_EQ(run(kNight), FailureCode::complete) << c.what;
    EXPECT_EQ(console_output, banner() + "." + (c.users.empty() ? "" : created(c.users.substr(0, 25))) + closing())
        << c.what;
    EXPECT_EQ(user_lines(), c.users) << c.what;
  }
}

TEST_F(Activity, AByte26IsAnOrdinaryCharacterOfTheLog) {
  const std::string header = kSeparatorLine + header_text("10:00", "OWL", "12-21-26") + "\r\n";
  // In the tally a byte 26 ends the input; in the log, reading goes on past it. In the third row
  // it stands right before HAWK's separator, which is still recognised, and OWL's later session is
  // added: 1 + 3 = 4, best 3.
  const struct {
    const char* what;
    std::string log;
    std::string users;
  } cases[] = {
      {"in a chat line",
       header + "      Chat: line noise \x1a~~\r\nmessage left\r\nFORCED OFF\r\n" +
           session("11:00", "HAWK", "12-21-26", 2),
       user_line("OWL", 1, 1) + user_line("HAWK", 2, 2)},
      {"in a message line", header + "message left \x1a\r\nmessage left\r\nFORCED OFF\r\n", user_line("OWL", 2, 2)},
      {"ending the log, with sessions appended after it",
       session("10:00", "OWL", "12-21-26", 1) + "\x1a" + session("11:00", "HAWK", "12-21-26", 2) +
           session("12:00", "OWL", "12-21-26", 3),
       user_line("OWL", 4, 3) + user_line("HAWK", 2, 2)},
      {"on a line of its own between sessions",
       session("10:00", "OWL", "12-21-26", 1) + "\x1a\r\n" + session("11:00", "HAWK", "12-21-26", 2),
       user_line("OWL", 1, 1) + user_line("HAWK", 2, 2)},
  };
  for (const auto& c : cases) {
    fresh();
    write("ACTIVITY.LOG", c.log);
    write("VELTRIX.INI", settings_file());
    ASSERT_EQ(run(kNight), FailureCode::complete) << c.what;
    EXPECT_EQ(user_lines(), c.users) << c.what;
  }
}

// Runs night after night over one log that grows: each session is counted by exactly
// one run, the first that starts in or after the minute it began.
TEST_F(Activity, NightAfterNight) {
  struct Night {
    RunClock clock;
    std::string appended;  // to the log before this run
    std::string users;     // the tally's user lines after it
  };
  // The last case fits dates compared as digits, year first, without a look at the calendar:
  // 20262312 and 20261245 are above 20261231 and below 20270101. The run at 23:59:59 on 31
  // December leaves both sessions, and the one a second later counts them.
  const struct {
    const char* what;
    // A hex escape takes in each hex digit that follows it. In "NIGHT\x1aOWL" it stops at the O; a
    // name going on with a digit or A to F needs the literal split there.
    std::vector<Night> nights;
  } cases[] = {
      // Written to the tally, the name's byte 26 would end its input: HAWK, after it,
      // would be lost and appended again.
      {"a byte 26 in a name passes the session over",
       {{make_run_clock(2026, 12, 21, 1, 3, 0, 0),
         session("22:00", "NIGHT\x1aOWL", "12-20-26", 2) + session("23:00", "HAWK", "12-20-26", 1),
         user_line("HAWK", 1, 1)},
        {kNight, session("22:00", "HAWK", "12-21-26", 2) + session("23:00", "NIGHT\x1aOWL", "12-21-26", 1),
         user_line("HAWK", 3, 2)}}},
      {"a session dated tomorrow",
       {{kNight, session("10:00", "OWL", "12-23-26", 2), ""},
        {make_run_clock(2026, 12, 23, 3, 9, 59, 59), "", ""},
        {make_run_clock(2026, 12, 23, 3, 10, 0, 0), "", user_line("OWL", 2, 2)},
        {make_run_clock(2026, 12, 24, 4, 3, 0, 0), "", user_line("OWL", 2, 2)}}},
      {"month 23 and day 45 wait for the first run of the next year",
       {{kNight, session("10:00", "OWL", "23-12-26", 1) + session("11:00", "HAWK", "12-45-26", 2), ""},
        {make_run_clock(2026, 12, 31, 4, 23, 59, 59), "", ""},
        {make_run_clock(2027, 1, 1, 5, 0, 0, 0), "", user_line("OWL", 1, 1) + user_line("HAWK", 2, 2)},
        {make_run_clock(2027, 1, 2, 6, 3, 0, 0), "", user_line("OWL", 1, 1) + user_line("HAWK", 2, 2)}}},
  };
  for (const auto& c : cases) {
    fresh();
    write("VELTRIX.INI", settings_file());
    // Each run reads the whole grown log, and only the stamp in VELTRIX.DAT keeps earlier sessions
    // from counting twice, so fresh() must stay outside the inner loop.
    std::string log;
    for (std::size_t night = 0; night < c.nights.size(); ++night) {
      const Night& n = c.nights[night];
      log += n.appended;
      write("ACTIVITY.LOG", log);
      ASSERT_EQ(run(n.clock), FailureCode::complete) << c.what << ", night " << night;
      EXPECT_EQ(user_lines(), n.users) << c.what << ", night " << night;
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
