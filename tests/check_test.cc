// `veltrix --check` and `veltrix --preview` of the real program: each finding on its own
// line with the exit status it brings, and not one byte of the board changed or created.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "board_fixture.h"
#include "log_fixture.h"
#include "text/cp437.h"

namespace veltrix::testing {
namespace {

// A stamp is fourteen digits, year to second, so this one stands for 12:00:00 on 1 January 1995.
// The cases place their sessions around it: those dated 01-02-95 are new to the run, those before
// that noon are not.
constexpr const char* kStamp = "19950101120000";
// This is an array and not a pointer, so that sizeof sees the bytes behind the NUL: 30 bytes of
// text plus the terminator make 31. The `\0` escape ends at the `p`, which is no octal digit.
constexpr char kNulTitles[] = "T1\r\nTop\0posters\r\nY\r\n1000\r\n10\r\n";

// The log's date of the day after today, MM-DD-YY, for a session the board's clock
// would have logged ahead of the run.
std::string tomorrow() {
  // The date comes from the real clock because the program under test compares the log with its
  // own start time; a fixed date would stop being in the future one day.
  std::time_t now = std::time(nullptr) + 24 * 60 * 60;
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%m-%d-%y", &local);
  return date;
}

// The log's date two months from today, on the 1st, MM-DD-YY: what a board that writes
// the day first logs on the day `month`.
std::string in_two_months() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon may leave its range of 0 to 11 here, and mktime below carries it into the year:
  // November is 10, becomes 12, and comes out as January of the next year.
  local.tm_mon += 2;
  // The day has to be set before mktime normalises the date. On 31 December the sum would
  // otherwise be 31 February, which rolls over into March; with day 1 it is 1 February.
  local.tm_mday = 1;
  std::mktime(&local);
  char date[16];
  std::strftime(date, sizeof date, "%m-%d-%y", &local);
  return date;
}

// A session whose header line is `header`, with one message.
std::string session_with(const std::string& header) {
  return kSeparatorLine + header + "\r\n      Public message left in area General\r\n" +
         "      Signed off NORMALLY\r\n";
}

// The defaults make a board without findings, so a case names just the files it spoils and the
// lines it expects. Designated initialisers must follow the order of the fields, so a reordered
// field breaks the cases that name it.
struct CheckCase {
  const char* what;
  std::string settings = settings_file();
  // An empty optional means that the file is not written at all, which is a different board from
  // one with an empty file. The same holds for the tally.
  std::optional<std::string> log =
      session("10:00", "NIGHT OWL", "01-02-95", 2) + session("11:00", "HAWK", "01-02-95", 1);
  std::optional<std::string> tally = stamp(kStamp) + user_line("NIGHT OWL", 10, 4);
  // The report may hold more lines than these: the test looks for the listed ones and does not
  // object to others.
  std::vector<std::string> lines;  // each must be a whole line of the report
  // The cases expect 0 when there are just notes, 65 when there are warnings but the run would
  // work, and the run's own failure status when it would fail, even if warnings stand beside the
  // error.
  int status = 0;
  // Unlike `lines`, this is compared as a whole, so a case that leaves it empty also demands that
  // nothing is printed to standard error.
  std::string err = {};  // standard error: why the run would fail
};

// Builds the table that the first test walks through, grouped by the file that is at fault. In the
// expected text the number after the file name is the line of the finding, and 0 stands for the
// file as a whole.
std::vector<CheckCase> check_cases() {
  const std::string tally = stamp(kStamp) + user_line("NIGHT OWL", 10, 4);
  std::vector<CheckCase> cases;
  auto add = [&](CheckCase c) { cases.push_back(std::move(c)); };

  // The totals follow from the default files: 2 messages of NIGHT OWL and 1 of HAWK make 3, and
  // HAWK is the new user because the tally holds NIGHT OWL alone.
  add({.what = "a board with nothing wrong",
       .lines = {"VELTRIX.INI:1: title 1: \"THE NIGHT OWL BBS\"",
                 "VELTRIX.INI:3: local sessions: counted (flag \"Y\")",
                 "VELTRIX.INI:4: bracket limit: 1000 (a session counts when the number in its "
                 "brackets is below it)",
                 "VELTRIX.INI:5: ranking rows: 10",
                 "VELTRIX.DAT:1: stamp 19950101120000: the run counts the sessions that began "
                 "after 12:00 on 1995-01-01, up to its own start",
                 "VELTRIX.DAT:0: 1 user",
                 "ACTIVITY.LOG:0: the run counts 2 sessions, 2 of them with messages left: 3 "
                 "messages of 2 users, 1 new and 1 in the tally"}});
  // With no tally there is no stamp to compare with, so no session is too old. The snapshot in the
  // test also proves that the check itself does not create the file the report speaks of.
  add({.what = "no tally yet",
       .tally = std::nullopt,
       .lines = {"VELTRIX.DAT:0: absent: the run creates it, with the first stamp, and counts "
                 "every session of the log"}});

  // The settings.
  add({.what = "a first title of 81 characters",
       .settings = std::string(81, 'T') + "\r\nTop posters\r\nY\r\n1000\r\n10\r\n",
       .lines = {"VELTRIX.INI:1: warning: line 1 runs over: the title 1 fits 69 characters, "
                 "and the rest of the line is read as the next setting, so every later setting "
                 "comes from the line above the one meant for it",
                 "VELTRIX.INI:1: title 2: \"TTTTTTTTTTT\", taken from the rest of line 1",
                 "VELTRIX.INI:2: error: the run fails with status 3, \"Error in VELTRIX.INI\": "
                 "bracket limit \"poste\" holds no number (the rest of line 2, after the setting "
                 "before it)"},
       .status = 3,
       .err = "veltrix: VELTRIX.INI:2: bracket limit \"poste\" holds no number (the rest of line 2, "
              "after the setting before it)\n"});
  // The number ends at the comma, hence 1. The five characters fill the read, so the line end is
  // left over and becomes the ranking rows, which read as 0. The run would still work, hence 65
  // and not 3.
  add({.what = "a bracket limit of 1,000",
       .settings = settings_file("Y", "1,000"),
       .lines = {"VELTRIX.INI:4: warning: the bracket limit \"1,000\" is not a plain number: it "
                 "reads as 1",
                 "VELTRIX.INI:4: warning: line 4 runs over: the bracket limit fits 4 characters, "
                 "and the rest of the line, here only its line end, is read as the next "
                 "setting, so every later setting comes from the line above the one meant for it",
                 "VELTRIX.INI:4: ranking rows: 0, taken from the rest of line 4"},
       .status = 65});
  add({.what = "a bracket limit of abc",
       .settings = settings_file("Y", "abc"),
       .lines = {"VELTRIX.INI:4: error: the run fails with status 3, \"Error in VELTRIX.INI\": "
                 "bracket limit \"abc\" holds no number"},
       .status = 3,
       .err = "veltrix: VELTRIX.INI:4: bracket limit \"abc\" holds no number\n"});
  // In the settings the mark is a warning and title 1 is still read correctly; the same three
  // bytes in front of the tally are an error, as the last case shows.
  add({.what = "a settings file saved with a byte-order mark",
       .settings = "\xEF\xBB\xBF" + settings_file(),
       .lines = {"VELTRIX.INI:1: warning: the file begins with a UTF-8 byte-order mark (EF BB BF): "
                 "the run skips it; saved without it, the file reads the same everywhere",
                 "VELTRIX.INI:1: title 1: \"THE NIGHT OWL BBS\""},
       .status = 65});
  // A session counts when its bracketed number is below the limit, and no number in a log header
  // is below 0.
  add({.what = "a bracket limit of 0",
       .settings = settings_file("Y", "0"),
       .lines = {"VELTRIX.INI:4: warning: the bracket limit is 0: no session counts"},
       .status = 65});
  add({.what = "a local flag of yes",
       .settings = settings_file("yes"),
       .lines = {"VELTRIX.INI:3: warning: the local-session flag \"yes\" is neither Y nor N: "
                 "local sessions count"},
       .status = 65});
  // Text without a number is handled differently in two neighbouring settings: in the bracket
  // limit it makes the run fail with 3, here it just leaves the bulletins without ranking rows.
  add({.what = "ranking rows of ten",
       .settings = settings_file("Y", "1000", "ten"),
       .lines = {"VELTRIX.INI:5: warning: the ranking rows \"ten\" hold no number: the bulletins "
                 "get no ranking rows"},
       .status = 65});
  add({.what = "ranking rows of 150",
       .settings = settings_file("Y", "1000", "150"),
       .lines = {"VELTRIX.INI:5: warning: the ranking rows \"150\" are more than 99: the "
                 "bulletins get 99"},
       .status = 65});
  // The value 10 shows that the fifth character is still read, since the first four alone would
  // give 1. This is the last setting, so the rest of the line cannot shift another one.
  add({.what = "ranking rows of 00010",
       .settings = settings_file("Y", "1000", "00010"),
       .lines = {"VELTRIX.INI:5: ranking rows: 10",
                 "VELTRIX.INI:5: warning: line 5 runs over: the ranking rows fit 4 characters, "
                 "and the rest of the line is not read"},
       .status = 65});
  // The length is passed explicitly, because a string built from the bare pointer would end at the
  // NUL and lose the last three settings. The 1 taken off is the literal's own terminator.
  add({.what = "a NUL in the second title",
       .settings = std::string(kNulTitles, sizeof kNulTitles - 1),
       .lines = {"VELTRIX.INI:2: title 2: \"Top\"",
                 "VELTRIX.INI:2: warning: line 2 holds a NUL byte: the title 2 ends there, "
                 "shorter than the line looks"},
       .status = 65});

  // The tally.
  add({.what = "a tally line that is not a user line",
       .tally = tally + "NIGHT OWL 12\r\n",
       .lines = {"VELTRIX.DAT:3: warning: not a user line as the run writes it (a name of 25 "
                 "characters, then two counts of five digits): the run reads the name \"NIGHT OWL "
                 "12\", a total of 0 and a best of 0, and a session of that user rewrites it in the "
                 "form \"NIGHT OWL 12             0000000000\""},
       .status = 65});
  // The extra blank shifts the digits by one column. The total gets " 0000", which is 0, and the
  // best gets "70000", which wraps to 70000 - 65536 = 4464. The last "2" is left over and stays
  // behind the rewritten counts.
  add({.what = "a tally line with one blank too many",
       .tally = tally + "HAWK" + std::string(22, ' ') + "0000700002\r\n",
       .lines = {"VELTRIX.DAT:3: warning: not a user line as the run writes it (a name of 25 "
                 "characters, then two counts of five digits): the run reads the name \"HAWK\", a "
                 "total of 0 and a best of 4464, and a session of that user rewrites it in the form "
                 "\"HAWK                     00000044642\""},
       .status = 65});
  // These lines differ from the written form but give the numbers that were meant, so they are
  // notes and the status stays 0. The substr(0, 35) keeps the name and both counts, 25 + 5 + 5
  // columns, and drops the line end so that blanks can follow.
  add({.what = "tally lines the run reads as meant: counts padded with blanks, blanks after them",
       .tally = tally + "HAWK" + std::string(21, ' ') + "   12    4\r\n" + user_line("KITE", 3, 3).substr(0, 35) +
                "   \r\n",
       .lines = {"VELTRIX.DAT:3: \"HAWK\", a total of 12 and a best of 4, as the run reads it; a "
                 "session of this user rewrites its counts in five digits",
                 "VELTRIX.DAT:4: \"KITE\", a total of 3 and a best of 3, as the run reads it; a "
                 "session of this user rewrites its counts in five digits",
                 "VELTRIX.DAT:0: 3 users"}});
  // Among lines the run writes, one line of another kind is told as well.
  add({.what = "blanks after the counts, the tally's one line of another kind",
       .tally = tally + user_line("KITE", 3, 3).substr(0, 35) + "  \r\n",
       .lines = {"VELTRIX.DAT:3: \"KITE\", a total of 3 and a best of 3, as the run reads it; a "
                 "session of this user rewrites its counts in five digits",
                 "VELTRIX.DAT:0: 2 users"}});
  // The counts are read as meant here too, but what follows them is not blank, which makes it a
  // warning. The rewritten form shows that the letters stay on the line.
  add({.what = "letters after the counts, the tally's one line of another kind",
       .tally = tally + user_line("KITE", 3, 3).substr(0, 35) + "XY\r\n",
       .lines = {"VELTRIX.DAT:3: warning: not a user line as the run writes it (a name of 25 "
                 "characters, then two counts of five digits): the run reads the name \"KITE\", a "
                 "total of 3 and a best of 3, and a session of that user rewrites it in the form "
                 "\"KITE                     0000300003XY\""},
       .status = 65});
  add({.what = "names twice, once with counts padded with blanks, before or after",
       .tally = tally + "HAWK" + std::string(21, ' ') + "   12    4\r\n" + user_line("KITE", 3, 3) +
                user_line("HAWK", 1, 1) + "KITE" + std::string(21, ' ') + "    2    1\r\n",
       .lines = {"VELTRIX.DAT:5: warning: \"HAWK\" is on line 3 already: sessions count there, never here",
                 "VELTRIX.DAT:6: warning: \"KITE\" is on line 4 already: sessions count there, never here"},
       .status = 65});
  // The counts wrap at 65536: 99999 - 65536 = 34463 and 70000 - 65536 = 4464. The two counts of
  // one line are reported separately.
  add({.what = "counts typed above 65535",
       .tally = tally + user_line("HAWK", 99999, 70000),
       .lines = {"VELTRIX.DAT:3: warning: \"HAWK\" has a total of 99999, more than a line holds: "
                 "the run reads it as 34463 (what is left after 65536)",
                 "VELTRIX.DAT:3: warning: \"HAWK\" has a best of 70000, more than a line holds: the "
                 "run reads it as 4464 (what is left after 65536)"},
       .status = 65});
  // The total is in range here, so the best has to be examined for its own sake and not just when
  // the total is too large.
  add({.what = "a best typed above 65535 beside a small total",
       .tally = tally + user_line("HAWK", 5, 70000),
       .lines = {"VELTRIX.DAT:3: warning: \"HAWK\" has a best of 70000, more than a line holds: the "
                 "run reads it as 4464 (what is left after 65536)"},
       .status = 65});
  add({.what = "a name twice in the tally",
       .tally = tally + user_line("HAWK", 1, 1) + user_line("NIGHT OWL", 3, 3),
       .lines = {"VELTRIX.DAT:4: warning: \"NIGHT OWL\" is on line 2 already: sessions count "
                 "there, never here"},
       .status = 65});
  // 65535 is still read as it stands, one below the point where counts wrap. It is worth a warning
  // because the total stays there whatever the user posts.
  add({.what = "a total at the ceiling",
       .tally = tally + user_line("HAWK", 65535, 9),
       .lines = {"VELTRIX.DAT:3: warning: \"HAWK\" has a total of 65535, the most a line holds: "
                 "later messages add nothing"},
       .status = 65});

  // The log.
  add({.what = "sessions counted before",
       .log = session("10:00", "NIGHT OWL", "12-31-94", 2) + session("11:00", "NIGHT OWL", "01-01-95", 2) +
              session("13:00", "NIGHT OWL", "01-01-95", 1),
       .lines = {"ACTIVITY.LOG:0: the run counts 1 session, 1 of them with messages left: 1 "
                 "messages of 1 user, 0 new and 1 in the tally",
                 "ACTIVITY.LOG:0: 2 sessions passed over: older than the stamp: counted by an "
                 "earlier run"}});
  add({.what = "a header with no date",
       .log = session("10:00", "NIGHT OWL", "01-02-95", 2) +
              session_with("11:00 HAWK                     [  3] 2400 baud"),
       .lines = {"ACTIVITY.LOG:0: warning: 1 session passed over: no date the run can read",
                 "ACTIVITY.LOG:8: warning: passed over: no date the run can read"},
       .status = 65});
  add({.what = "a session dated after now",
       .log = session("10:00", "NIGHT OWL", "01-02-95", 2) + session("11:00", "HAWK", tomorrow(), 1),
       .lines = {"ACTIVITY.LOG:8: warning: passed over: dated after now: the board's clock runs "
                 "ahead, and a later run counts it"},
       .status = 65});
  add({.what = "a session dated in a later month: a board that writes the day first",
       .log = session("10:00", "NIGHT OWL", "01-02-95", 2) + session("11:00", "HAWK", in_two_months(), 1),
       .lines = {"ACTIVITY.LOG:0: warning: 1 session passed over: dated in a later month than the run: a "
                 "board that writes its dates day first (DD-MM-YY)? The run reads them as MM-DD-YY, and a "
                 "later run counts it once that date comes",
                 "ACTIVITY.LOG:8: warning: passed over: dated in a later month than the run: a board that "
                 "writes its dates day first (DD-MM-YY)? The run reads them as MM-DD-YY, and a later run "
                 "counts it once that date comes",
                 "ACTIVITY.LOG:8: warning: passed over: dated after now: the board's clock runs ahead, and "
                 "a later run counts it"},
       .status = 65});
  add({.what = "a session without a log-off line",
       .log = session("10:00", "NIGHT OWL", "01-02-95", 2, "") + session("11:00", "HAWK", "01-02-95", 1),
       .lines = {"ACTIVITY.LOG:2: warning: the session of \"NIGHT OWL\" has no log-off line before the "
                 "separator on line 6: the run counts every message from line 3 to the log-off line 10, the "
                 "sessions among them included, for \"NIGHT OWL\"",
                 "ACTIVITY.LOG:0: the run counts 1 session, 1 of them with messages left: 3 messages of 1 "
                 "user, 0 new and 1 in the tally"},
       .status = 65});
  add({.what = "two names that are one user once cut to 25 characters",
       .log = session("10:00", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1", "01-02-95", 2) +
              session("11:00", "ABCDEFGHIJKLMNOPQRSTUVWXYZ2", "01-02-95", 1),
       .lines = {"ACTIVITY.LOG:8: warning: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ2\" and \"ABCDEFGHIJKLMNOPQRSTUVWXYZ1\" "
                 "(line 2) are one user to the run, which keeps a name's first 25 characters: "
                 "\"ABCDEFGHIJKLMNOPQRSTUVWXY\""},
       .status = 65});
  add({.what = "a name of 25 characters, and a longer one that begins with it",
       .log = session("10:00", "ABCDEFGHIJKLMNOPQRSTUVWXY", "01-02-95", 2) +
              session("11:00", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "01-02-95", 1),
       .lines = {"ACTIVITY.LOG:8: warning: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" and \"ABCDEFGHIJKLMNOPQRSTUVWXY\" "
                 "(line 2) are one user to the run, which keeps a name's first 25 characters: "
                 "\"ABCDEFGHIJKLMNOPQRSTUVWXY\""},
       .status = 65});
  add({.what = "\"message left\" across the end of an 84-character read",
       .log = session_with(header_text("11:00", "HAWK", "01-02-95")) + kSeparatorLine +
              header_text("12:00", "HAWK", "01-02-95") + "\r\n" + std::string(80, ' ') +
              "message left in area General\r\n      Signed off NORMALLY\r\n",
       .lines = {"ACTIVITY.LOG:7: warning: \"message left\" stands across the end of the run's read of 84 "
                 "characters, on a line longer than that: the run does not see it, and counts no message "
                 "for it",
                 "ACTIVITY.LOG:0: the run counts 2 sessions, 1 of them with messages left: 1 messages of 1 "
                 "user, 1 new and 0 in the tally"},
       .status = 65});
  // Leaving the session out is what the setting asks for, so it is told without a warning and the
  // status stays 0.
  add({.what = "a local session, left out",
       .settings = settings_file("N"),
       .log = session("10:00", "NIGHT OWL", "01-02-95", 2) +
              session_with(header_text("11:00", "SYSOP", "01-02-95", "Logged on locally")),
       .lines = {"ACTIVITY.LOG:0: 1 session passed over: logged on locally, and local sessions "
                 "are left out",
                 "ACTIVITY.LOG:8: passed over: logged on locally, and local sessions are left out"}});
  // The number 1500 is not below the default limit of 1000. This too follows from the settings and
  // is a note, while the header without a "[" in the next case is damaged and gets a warning.
  add({.what = "a bracket over the limit",
       .log = session_with(header_text("11:00", "HAWK", "01-02-95", "2400 baud", "1500")),
       .lines = {"ACTIVITY.LOG:2: passed over: its bracketed number is not below the bracket "
                 "limit"}});
  add({.what = "a header with no bracket",
       .log = session_with("11:00 HAWK                       3] 01-02-95 2400 baud"),
       .lines = {"ACTIVITY.LOG:2: warning: passed over: no \"[\" after the name"},
       .status = 65});

  // Failures the run would meet.
  add({.what = "no log",
       .log = std::nullopt,
       .lines = {"ACTIVITY.LOG:0: error: the run fails with status 1, \"Cannot find "
                 "ACTIVITY.LOG\": cannot open: No such file or directory (looked in {dir})"},
       .status = 1,
       .err = "veltrix: ACTIVITY.LOG: cannot open: No such file or directory (looked in {dir})\n"});
  add({.what = "three settings lines",
       .settings = "T1\r\nT2\r\nY\r\n",
       .lines = {"VELTRIX.INI:0: error: the run fails with status 3, \"Error in VELTRIX.INI\": "
                 "holds fewer than five settings lines"},
       .status = 3,
       .err = "veltrix: VELTRIX.INI: holds fewer than five settings lines\n"});
  // The first line is a user line, so the run has no stamp to tell old sessions from new ones and
  // refuses the file instead of starting over.
  add({.what = "a tally without its stamp",
       .tally = user_line("NIGHT OWL", 10, 4),
       .lines = {"VELTRIX.DAT:0: error: the run fails with status 7, \"Cannot open "
                 "VELTRIX.DAT\": its first line is not a stamp of 14 digits; refusing to change "
                 "it"},
       .status = 7,
       .err = "veltrix: VELTRIX.DAT: its first line is not a stamp of 14 digits; refusing to "
              "change it\n"});
  // The command in the expected text starts its output at byte 4, just behind the three bytes of
  // the mark. It writes back with cat and a redirection because that refills the existing file,
  // where a rename would put another file in its place.
  add({.what = "a tally saved with a byte-order mark",
       .tally = "\xEF\xBB\xBF" + tally,
       .lines = {"VELTRIX.DAT:1: warning: to remove the byte-order mark and keep the file itself "
                 "(its owner, links and rights): tail -c +4 VELTRIX.DAT > VELTRIX.TMP && cat "
                 "VELTRIX.TMP > VELTRIX.DAT && rm VELTRIX.TMP",
                 "VELTRIX.DAT:0: error: the run fails with status 7, \"Cannot open VELTRIX.DAT\": "
                 "it starts with a UTF-8 byte-order mark (EF BB BF), not its stamp line; refusing "
                 "to change it"},
       .status = 7,
       .err = "veltrix: VELTRIX.DAT: it starts with a UTF-8 byte-order mark (EF BB BF), not its "
              "stamp line; refusing to change it\n"});
  return cases;
}

// The added line end lets the first line of the report match like the others. The one behind
// `line` makes it a whole-line match: a search for "ranking rows: 1" does not succeed on "ranking
// rows: 10".
bool has_line(const std::string& report, const std::string& line) {
  return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

// `text` with "{dir}" standing for the board directory's absolute path.
std::string in_board(std::string text, const std::string& dir) {
  // Given a null buffer, realpath allocates the result, which is why it is copied into `path` and
  // then released with free. If it fails, `dir` is used as it stands, and free accepts the null
  // pointer.
  char* resolved = realpath(dir.c_str(), nullptr);
  const std::string path = resolved != nullptr ? resolved : dir;
  std::free(resolved);
  // The 5 is the length of "{dir}". The loop goes on until no placeholder is left, and a text
  // without one comes back unchanged.
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, path);
  return text;
}

TEST_F(Board, CheckTellsEachFindingOnItsLineAndChangesNothing) {
  // The case is taken by value because the placeholders in its texts are replaced in place.
  for (CheckCase c : check_cases()) {
    SCOPED_TRACE(c.what);
    c.err = in_board(c.err, dir);
    for (std::string& line : c.lines) line = in_board(line, dir);
    // All cases share one fixture, and some need the log or the tally to be absent, so the files
    // of the case before must be gone before this one writes its own.
    fresh();
    write("VELTRIX.INI", c.settings);
    if (c.log) write("ACTIVITY.LOG", *c.log);
    if (c.tally) write("VELTRIX.DAT", *c.tally);
    // The snapshot belongs after the writes and before the program starts; taken earlier, it would
    // report the test's own files as changes.
    const auto before = snapshot();
    const ProgramOutcome check = run_program(dir, {"--check"});
    EXPECT_EQ(check.status, c.status) << check.out;
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(check.out, line)) << line << "\n" << check.out;
    EXPECT_EQ(check.err, c.err);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(Board, CheckNamesTheFirstTenLinesOfAKindAndCountsTheRest) {
  std::string log;
  // The header has its bracket but no date, so all twelve sessions fall under one kind of finding.
  for (int i = 0; i < 12; ++i) log += session_with("11:00 HAWK [  3] 2400 baud");
  write("ACTIVITY.LOG", log);
  write("VELTRIX.INI", settings_file());
  const ProgramOutcome check = run_program(dir, {"--check"});
  EXPECT_EQ(check.status, 65);
  EXPECT_TRUE(has_line(check.out,
                       "ACTIVITY.LOG:0: warning: 12 sessions passed over: no date the "
                       "run can read (the first 10 below)"));
  for (int i = 0; i < 12; ++i) {
    const std::string line =
        "ACTIVITY.LOG:" + std::to_string(2 + 4 * i) + ": warning: passed over: no date the run can read";
    EXPECT_EQ(has_line(check.out, line), i < 10) << line;
  }
}

TEST_F(Board, CheckNumbersTheLinesOfALogLongerThanItsBuffer) {
  // Headers after many reads on: each finding names its own line however far it lies.
  const std::string filler = "      Paged the sysop\r\n";
  constexpr int kFiller = 20000;  // some 460 KB between two headers
  std::string log;
  for (int i = 0; i < 3; ++i) {
    log += session_with("11:00 HAWK [  3] 2400 baud");
    for (int k = 0; k < kFiller; ++k) log += filler;
  }
  write("ACTIVITY.LOG", log);
  write("VELTRIX.INI", settings_file());
  const ProgramOutcome check = run_program(dir, {"--check"});
  for (int i = 0; i < 3; ++i) {
    const std::string line = "ACTIVITY.LOG:" + std::to_string(2 + (4 + kFiller) * i) +
                             ": warning: passed over: no date the run can read";
    EXPECT_TRUE(has_line(check.out, line)) << line << "\n" << check.out;
  }
}

// A board the run has seen before, with sessions since, for the previews.
void set_up_board_with_bulletins(Board& board) {
  // The order matters: the first run records this session in the tally, and the two sessions
  // appended afterwards are the news that a preview has to show.
  board.write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-11-94", 2));
  board.write("VELTRIX.INI", settings_file());
  // A failed ASSERT leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well. gtest allows ASSERT in functions that return void, hence no return value here.
  ASSERT_EQ(board.run(), FailureCode::complete);
  board.write("ACTIVITY.LOG", board.read("ACTIVITY.LOG") + session("09:00", "HAWK", "01-02-95", 3) +
                                  session("09:30", "NIGHT OWL", "01-02-95", 4));
}

std::string as_utf8(const std::string& cp437) {
  std::string out;
  // The bulletins on disk are in code page 437 while the preview prints UTF-8, so the file is
  // converted before the two are compared. The byte B3, a vertical box line, becomes U+2502, for
  // instance.
  append_cp437_as_utf8(out, cp437);
  return out;
}

TEST_F(Board, PreviewShowsTheBulletinTheRunThenWrites) {
  ASSERT_NO_FATAL_FAILURE(set_up_board_with_bulletins(*this));
  const auto before = snapshot();
  // The previews have to run before the real run, which counts the new sessions and moves the
  // stamp on; a later preview would start from a different board.
  const ProgramOutcome plain = run_program(dir, {"--preview=plain"});
  const ProgramOutcome colour = run_program(dir, {"--preview=colour"});
  const ProgramOutcome by_terminal = run_program(dir, {"--preview"});  // a pipe: plain
  EXPECT_EQ(snapshot(), before);
  const ProgramOutcome real = run_program(dir, {});
  ASSERT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, as_utf8(read("VELTRIX.BBS")));
  EXPECT_EQ(colour.out, as_utf8(read("VELTRIX.SCR")));
  EXPECT_EQ(by_terminal.out, plain.out);
  // Equality alone would also hold for two empty bulletins. HAWK appears just in the sessions
  // added after the first run, so finding the name proves that they were counted; the escape
  // sequence below proves the same for the colours.
  EXPECT_NE(plain.out.find("\u2502 HAWK"), std::string::npos);
  EXPECT_NE(colour.out.find("\x1b["), std::string::npos);
  // The run's console lines go to standard error, as the real run prints them.
  EXPECT_EQ(plain.err, real.out);
}

// The program's standard output on a terminal of its own (raw, so that its bytes arrive
// as written), for `veltrix --preview` in `dir`; none where the machine has no terminals.
std::optional<std::string> preview_on_a_terminal(const std::string& dir) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process,
  // here and where the other side is opened.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The other side can be opened only after grantpt and unlockpt. A failure here yields no value,
  // which the caller turns into a skipped test and not a failed one.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
  // Opened here, before the child runs: a terminal read before its other side was ever
  // opened would end at once.
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  termios mode{};
  if (slave < 0 || tcgetattr(slave, &mode) != 0) return std::nullopt;
  // A terminal normally turns each "\n" it is sent into "\r\n", which would spoil the comparison
  // with the piped output. The mode is set before the fork so that it holds from the program's
  // first byte on.
  cfmakeraw(&mode);
  if (tcsetattr(slave, TCSANOW, &mode) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    // Standard error goes to /dev/null so that the console lines do not mix with the bulletin on
    // the terminal.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (dup2(slave, STDOUT_FILENO) < 0 || quiet < 0 || dup2(quiet, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0) {
      // _exit and not exit: the child is a copy of the test process and must not run its exit
      // handlers or flush its buffered output a second time.
      _exit(126);
    }
    // A pending alarm survives execl, so a program that hangs is killed after 60 seconds. That
    // closes its side of the terminal and lets the parent's read loop end.
    alarm(60);
    execl(VELTRIX_BINARY, VELTRIX_BINARY, "--preview", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(slave);
  // The parent has just closed its own copy of the program's side. With that copy open the
  // terminal would not end when the program does, and the loop below would wait forever.
  std::string out;
  char block[4096];
  // The terminal ends with EIO once the program has closed its side.
  for (ssize_t n; (n = ::read(master, block, sizeof block)) > 0 || (n < 0 && errno == EINTR);) {
    // After an interrupted read the loop comes round with n at -1, which as a size would be
    // enormous.
    if (n > 0) out.append(block, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  // The child is reaped after its output has been read to the end. The other way round, a program
  // blocked on a full terminal buffer could not exit, and both sides would wait.
  waitpid(child, &status, 0);
  return out;
}

TEST_F(Board, PreviewOnATerminalShowsTheColourBulletin) {
  ASSERT_NO_FATAL_FAILURE(set_up_board_with_bulletins(*this));
  const ProgramOutcome colour = run_program(dir, {"--preview=colour"});
  // The terminal run names no mode, so equal output shows that the program chose colour by itself.
  // The test before covers the opposite choice on a pipe.
  const std::optional<std::string> shown = preview_on_a_terminal(dir);
  if (!shown) GTEST_SKIP() << "this machine gives no pseudo-terminal";
  EXPECT_EQ(*shown, colour.out);
}

TEST_F(Board, PreviewOfARunThatFailsRecordsNothing) {
  // With settings but no log the run fails with status 1. The equal snapshots then mean that the
  // failed preview has left no tally or bulletin behind.
  write("VELTRIX.INI", settings_file());
  const auto before = snapshot();
  const ProgramOutcome preview = run_program(dir, {"--preview=plain"});
  EXPECT_EQ(preview.status, 1);
  EXPECT_EQ(preview.out, "");
  EXPECT_NE(preview.err.find("Cannot find ACTIVITY.LOG"), std::string::npos) << preview.err;
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace veltrix::testing
