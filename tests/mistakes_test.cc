// The mistakes a new sysop makes with DOS files on a current host, each as whole runs on
// a board: what the run ends with, what it says on both streams, and every file of the
// board before and after, byte for byte. A mistake that would cost messages ends the run
// before anything is counted, and the next night's run, the mistake mended, counts those
// sessions once; a mistake that costs nothing is told on standard error.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "board_fixture.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kTitle69(69, 'T');
const std::string kBom = "\xEF\xBB\xBF";
const std::string kRecord = "12-02-94\r\nError in VELTRIX.INI\r\n";  // the fixed clock's

// Two nights of a board: the tally of the first, and the sessions of the second.
Files two_nights(const std::string& settings) {
  return {
      {"ACTIVITY.LOG", session("22:00", "NIGHT OWL", "02-10-94", 5) + session("09:00", "NIGHT OWL", "02-11-94", 2) +
                           session("10:00", "HAWK", "02-11-94", 1) + session("11:00", "KITE", "02-11-94", 4)},
      {"VELTRIX.INI", settings},
      {"VELTRIX.DAT", stamp("19940210230000") + user_line("NIGHT OWL", 10, 5) + user_line("HAWK", 3, 3)},
      {"VELTRIX.BBS", "the bulletin of the night before"},
      {"VELTRIX.SCR", "its colour bulletin"},
      {"VELTRIX.ERR", ""},
  };
}

// The tally once the second night's sessions are counted, at `stamp_digits`.
std::string tally_counted(const std::string& stamp_digits) {
  return stamp(stamp_digits) + user_line("NIGHT OWL", 12, 5) + user_line("HAWK", 4, 3) + user_line("KITE", 4, 4);
}

struct Night {
  FailureCode code;
  std::string console;
  std::string errors;  // standard error
  Files files;         // the board's files afterwards
};

class Mistakes : public Board {
 public:
  void lay_out(const Files& files) {
    fresh();
    for (const auto& [name, bytes] : files) write(name, bytes);
  }

  // The board's files, but for the lock, which every run leaves behind as it is, empty.
  Files files() const {
    Files out;
    for (const auto& [name, entry] : snapshot()) {
      if (name != "VELTRIX.LCK") out[name] = read(name);
    }
    return out;
  }

  Night night(const RunClock& clock = fixed_clock()) {
    Console console;
    const FailureCode code = run_board(dir, clock, console);
    return Night{code, console.output, console.errors, files()};
  }
};

// A night of the board laid out as `before`: what the sessions of a run of the board
// laid out as `mended` (the mistake mended) leave, whose console it shows.
struct Mistake {
  const char* what;
  Files before;
  FailureCode code;
  std::string errors;
  std::optional<Files> after = {};   // the files afterwards; else those of the mended board's run
  std::optional<Files> mended = {};  // the board without the mistake
  int check_status = 0;              // what `veltrix --check` of the board before says
  std::string check_line = {};       // a line its report holds
};

TEST_F(Mistakes, EachEndsAsItsRowSays) {
  const std::string good = settings_file();
  Files lowercase = two_nights(good);
  lowercase["activity.log"] = lowercase["ACTIVITY.LOG"];
  lowercase.erase("ACTIVITY.LOG");
  Files no_log = two_nights(good);
  no_log.erase("ACTIVITY.LOG");
  Files hand_edited = two_nights(good);
  hand_edited["VELTRIX.DAT"] = stamp("19940210230000") + "NIGHT OWL" + std::string(17, ' ') + "0000700002\r\n" +
                               user_line("HAWK", 99999, 70000);

  const auto with = [](Files files, const std::string& name, const std::string& bytes) {
    files[name] = bytes;
    return files;
  };
  const std::string missing_line = "THE NIGHT OWL BBS\r\nTop message posters\r\n1000\r\n10\r\n";
  const std::string long_title = std::string(70, 'T') + "\r\nTop message posters\r\nY\r\n1000\r\n10\r\n";
  const std::string title_69 = kTitle69 + "\r\nTop message posters\r\nY\r\n1000\r\n10\r\n";

  const std::string dir_path = board_dir_path(dir);
  const Files no_log_off =
      with(two_nights(good), "ACTIVITY.LOG",
           session("09:00", "NIGHT OWL", "02-11-94", 2, "") + session("10:00", "HAWK", "02-11-94", 1) +
               session("11:00", "KITE", "02-11-94", 4));
  const Files long_names = with(two_nights(good), "ACTIVITY.LOG",
                                session("09:00", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1", "02-11-94", 2) +
                                    session("10:00", "ABCDEFGHIJKLMNOPQRSTUVWXYZ2", "02-11-94", 1));
  const Files cut_phrase =
      with(two_nights(good), "ACTIVITY.LOG",
           kSeparatorLine + header_text("09:00", "HAWK", "02-11-94") + "\r\n" + std::string(80, ' ') +
               "message left in area General\r\n      Signed off NORMALLY\r\n");
  const Mistake mistakes[] = {
      {.what = "a settings line left out",
       .before = two_nights(missing_line),
       .code = FailureCode::config_error,
       .errors = "veltrix: warning: VELTRIX.INI:3: line 3 runs over: the local-session flag fits 3 characters, "
                 "and the rest of the line, here only its line end, is read as the next setting, so every "
                 "later setting comes from the line above the one meant for it\n"
                 "veltrix: warning: VELTRIX.INI:3: the local-session flag \"1000\" is neither Y nor N: local "
                 "sessions count\n"
                 "veltrix: VELTRIX.INI:3: bracket limit \"\" holds no number (the rest of line 3, after the "
                 "setting before it)\n",
       .after = with(two_nights(missing_line), "VELTRIX.ERR", kRecord),
       .check_status = 3},
      {.what = "a first title that runs over",
       .before = two_nights(long_title),
       .code = FailureCode::config_error,
       .errors = "veltrix: warning: VELTRIX.INI:1: line 1 runs over: the title 1 fits 69 characters, and the "
                 "rest of the line, here only its line end, is read as the next setting, so every later "
                 "setting comes from the line above the one meant for it\n"
                 "veltrix: warning: VELTRIX.INI:2: line 2 runs over: the local-session flag fits 3 characters, "
                 "and the rest of the line is read as the next setting, so every later setting comes from "
                 "the line above the one meant for it\n"
                 "veltrix: warning: VELTRIX.INI:2: line 2 runs over: the bracket limit fits 4 characters, and "
                 "the rest of the line is read as the next setting, so every later setting comes from the "
                 "line above the one meant for it\n"
                 "veltrix: warning: VELTRIX.INI:2: line 2 runs over: the ranking rows fit 4 characters, and "
                 "the rest of the line is not read\n"
                 "veltrix: warning: VELTRIX.INI:2: the local-session flag \"Top \" is neither Y nor N: local "
                 "sessions count\n"
                 "veltrix: warning: VELTRIX.INI:2: the ranking rows \"ge po\" hold no number: the bulletins "
                 "get no ranking rows\n"
                 "veltrix: VELTRIX.INI:2: bracket limit \"messa\" holds no number (the rest of line 2, after "
                 "the setting before it)\n",
       .after = with(two_nights(long_title), "VELTRIX.ERR", kRecord),
       .check_status = 3},
      {.what = "a settings file saved with a byte-order mark, its title of 69 characters",
       .before = two_nights(kBom + title_69),
       .code = FailureCode::complete,
       .errors = "veltrix: warning: VELTRIX.INI:1: the file begins with a UTF-8 byte-order mark (EF BB BF): "
                 "the run skips it; saved without it, the file reads the same everywhere\n",
       .mended = two_nights(title_69),
       .check_status = 65},
      {.what = "ranking rows that hold no number",
       .before = two_nights(settings_file("Y", "1000", "ten")),
       .code = FailureCode::complete,
       .errors = "veltrix: warning: VELTRIX.INI:5: the ranking rows \"ten\" hold no number: the bulletins get "
                 "no ranking rows\n",
       .mended = two_nights(settings_file("Y", "1000", "0")),
       .check_status = 65},
      {.what = "a tally line with one blank too many, and counts typed above 65535",
       .before = hand_edited,
       .code = FailureCode::complete,
       .errors = "veltrix: warning: VELTRIX.DAT:2: not a user line as the run writes it (a name of 25 "
                 "characters, then two counts of five digits): the run reads the name \"NIGHT OWL\", a total "
                 "of 0 and a best of 4464, and a session of that user rewrites it in the form \"NIGHT OWL"
                 "                0000004464"
                 "2\"\n"
                 "veltrix: warning: VELTRIX.DAT:3: \"HAWK\" has a total of 99999, more than a line holds: the "
                 "run reads it as 34463 (what is left after 65536)\n"
                 "veltrix: warning: VELTRIX.DAT:3: \"HAWK\" has a best of 70000, more than a line holds: the "
                 "run reads it as 4464 (what is left after 65536)\n",
       // What the file's layout makes of it: the old counts as read, the sessions added.
       .after = with(hand_edited, "VELTRIX.DAT",
                     stamp("19940212183005") + "NIGHT OWL" + std::string(16, ' ') + "00002044642\r\n" +
                         user_line("HAWK", 34464, 4464) + user_line("KITE", 4, 4)),
       .check_status = 65},
      {.what = "a board whose files are named in small letters",
       .before = lowercase,
       .code = FailureCode::log_missing,
       .errors = "veltrix: ACTIVITY.LOG: cannot open: No such file or directory (looked in " + dir_path +
                 "; activity.log is there: the board's files are named in capitals)\n",
       .after = with(lowercase, "VELTRIX.ERR", "12-02-94\r\nCannot find ACTIVITY.LOG\r\n"),
       .check_status = 1},
      {.what = "a run in the wrong directory",
       .before = no_log,
       .code = FailureCode::log_missing,
       .errors = "veltrix: ACTIVITY.LOG: cannot open: No such file or directory (looked in " + dir_path + ")\n",
       .after = with(no_log, "VELTRIX.ERR", "12-02-94\r\nCannot find ACTIVITY.LOG\r\n"),
       .check_status = 1},
      // The log's own mistakes: the run does what the log's layout makes of them, and only
      // a check, which reads the counted sessions' lines again, can say so.
      {.what = "a session without a log-off line",
       .before = no_log_off,
       .code = FailureCode::complete,
       .errors = "",
       .after = with(no_log_off, "VELTRIX.DAT",
                     stamp("19940212183005") + user_line("NIGHT OWL", 13, 5) + user_line("HAWK", 3, 3) +
                         user_line("KITE", 4, 4)),
       .check_status = 65,
       .check_line = "ACTIVITY.LOG:2: warning: the session of \"NIGHT OWL\" has no log-off line before the "
                     "separator on line 6: the run counts every message from line 3 to the log-off line 10, "
                     "the sessions among them included, for \"NIGHT OWL\""},
      {.what = "two names that agree in their first 25 characters",
       .before = long_names,
       .code = FailureCode::complete,
       .errors = "",
       .after = with(long_names, "VELTRIX.DAT",
                     two_nights(good).at("VELTRIX.DAT").replace(0, 16, stamp("19940212183005")) +
                         user_line("ABCDEFGHIJKLMNOPQRSTUVWXY", 3, 2)),
       .check_status = 65,
       .check_line = "ACTIVITY.LOG:8: warning: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ2\" and "
                     "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ1\" (line 2) are one user to the run, which keeps a name's "
                     "first 25 characters: \"ABCDEFGHIJKLMNOPQRSTUVWXY\""},
      {.what = "\"message left\" across the end of an 84-character read",
       .before = cut_phrase,
       .code = FailureCode::complete,
       .errors = "",
       .after = with(cut_phrase, "VELTRIX.DAT",
                     two_nights(good).at("VELTRIX.DAT").replace(0, 16, stamp("19940212183005"))),
       .check_status = 65,
       .check_line = "ACTIVITY.LOG:3: warning: \"message left\" stands across the end of the run's read of 84 "
                     "characters, on a line longer than that: the run does not see it, and counts no message "
                     "for it"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    lay_out(m.before);
    ASSERT_EQ(files(), m.before);
    const CheckResult check = check_board(dir, ClockSource([] { return fixed_clock(); }));
    EXPECT_EQ(check.status, m.check_status) << check.report;
    if (!m.check_line.empty()) {
      EXPECT_NE(("\n" + check.report).find("\n" + m.check_line + "\n"), std::string::npos) << check.report;
    }
    ASSERT_EQ(files(), m.before);
    const Night night = this->night();
    EXPECT_EQ(night.code, m.code);
    EXPECT_EQ(night.errors, m.errors);
    if (m.code != FailureCode::complete) {
      EXPECT_EQ(night.console, failed_console(std::string(failure_message(m.code))));
    }
    if (m.mended) {
      lay_out(*m.mended);
      const Night mended = this->night();
      ASSERT_EQ(mended.code, FailureCode::complete) << mended.errors;
      EXPECT_EQ(mended.errors, "");
      EXPECT_EQ(night.console, mended.console);
      Files expected = mended.files;
      expected["VELTRIX.INI"] = m.before.at("VELTRIX.INI");
      EXPECT_EQ(night.files, expected);
      EXPECT_EQ(night.files.at("VELTRIX.DAT"), tally_counted("19940212183005"));
    } else if (m.after) {
      Files expected = *m.after;
      // A complete run's bulletins are checked by the mended rows; here, that there are some.
      if (m.code == FailureCode::complete) {
        for (const char* name : {"VELTRIX.BBS", "VELTRIX.SCR"}) {
          EXPECT_NE(night.files.at(name).find("NIGHT OWL"), std::string::npos) << name;
          expected[name] = night.files.at(name);
        }
      }
      EXPECT_EQ(night.files, expected);
    }
  }
}

// A mistake in the settings moves no stamp: the next night's run, the file mended, counts
// the sessions of the night it failed, once.
TEST_F(Mistakes, TheNightAfterAFailedSettingsFileCountsItsSessionsOnce) {
  const std::string broken[] = {
      "THE NIGHT OWL BBS\r\nTop message posters\r\n1000\r\n10\r\n",
      std::string(70, 'T') + "\r\nTop message posters\r\nY\r\n1000\r\n10\r\n",
      "THE NIGHT OWL BBS\r\nTop message posters\r\nNNNN\r\n1000\r\n10\r\n",
  };
  for (const std::string& settings : broken) {
    SCOPED_TRACE(settings.substr(0, 20));
    lay_out(two_nights(settings));
    ASSERT_EQ(night().code, FailureCode::config_error);
    EXPECT_EQ(read("VELTRIX.DAT"), two_nights(settings).at("VELTRIX.DAT"));
    write("VELTRIX.INI", settings_file());
    const Night next = night(make_run_clock(1994, 2, 13, 0, 4, 30, 0));
    ASSERT_EQ(next.code, FailureCode::complete) << next.errors;
    EXPECT_EQ(next.files.at("VELTRIX.DAT"), tally_counted("19940213043000"));
    // And a night after that counts nothing again.
    const Night third = night(make_run_clock(1994, 2, 14, 1, 4, 30, 0));
    EXPECT_EQ(third.files.at("VELTRIX.DAT"), tally_counted("19940214043000"));
  }
}

// The program itself in `dir` as the user `uid`, with `arguments`.
ProgramOutcome run_as(uid_t uid, const std::string& dir, const std::vector<std::string>& arguments) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::vector<char*> argv{const_cast<char*>(VELTRIX_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || chdir(dir.c_str()) != 0 ||
        dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    execv(VELTRIX_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProgramOutcome outcome;
  outcome.err = drain(err[0]);  // short: the pipe never fills while the other waits
  outcome.out = drain(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The README's quick start by root in a board directory its user owns: the check and the
// run say so, the run takes that user's ids, and every file it makes is theirs, so the
// board user's nightly runs go on as before.
TEST_F(Mistakes, ARunAsRootInABoardAnotherUserOwnsIsTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the board's user";
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) GTEST_SKIP() << "no user 'nobody' to own the board";
  const uid_t user = entry->pw_uid;
  const std::string path = board_dir_path(dir);
  lay_out(two_nights(settings_file()));
  for (const char* name : {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR"}) {
    ASSERT_EQ(::unlink(this->path(name).c_str()), 0);
  }
  ASSERT_EQ(::chown(dir.c_str(), user, entry->pw_gid), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  for (const char* name : {"ACTIVITY.LOG", "VELTRIX.INI"}) {
    ASSERT_EQ(::chown(this->path(name).c_str(), user, entry->pw_gid), 0);
  }
  const std::string finding = "run as root in a board directory owned by nobody (uid " + std::to_string(user) +
                              "): the run takes that user's user and group ids before it opens any file, so what "
                              "it makes is theirs; the board's nightly runs are best run as that user\n";

  // Root's own processes: the test's would take the board user's ids for good.
  const ProgramOutcome check = run_program(dir, {"--check"});
  EXPECT_EQ(check.status, 65) << check.err;
  EXPECT_NE(check.out.find(path + ":0: warning: " + finding), std::string::npos) << check.out;
  const ProgramOutcome by_root = run_program(dir, {"--quiet"});
  EXPECT_EQ(by_root.status, 0) << by_root.err;
  EXPECT_EQ(by_root.err, "veltrix: warning: " + path + ":0: " + finding);
  for (const char* name : {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR", "VELTRIX.LCK"}) {
    struct stat st;
    ASSERT_EQ(::stat(this->path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, user) << name;
  }

  const ProgramOutcome nightly = run_as(user, dir, {"--quiet"});
  EXPECT_EQ(nightly.status, 0) << nightly.err;
  EXPECT_EQ(nightly.err, "");
  EXPECT_EQ(nightly.out, "veltrix: 0 sessions counted, 0 messages, 0 users added, 0 updated\n");
}

}  // namespace
}  // namespace veltrix::testing
