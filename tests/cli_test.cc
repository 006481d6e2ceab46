// The command line of the real program: the options that end at once touch no file, a
// spelling it does not take is refused before anything is read, and arguments that are
// not options leave the board's nightly run as it is.
#include <sys/wait.h>

#include <cstdlib>

#include "board_fixture.h"
#include "log_fixture.h"
#include "run/command_line.h"
#include "run/console.h"

namespace veltrix::testing {
namespace {

constexpr const char* kHint = "Try 'veltrix --help' for more information.\n";

// A board with every file a run leaves, and sessions a next run would count.
void set_up_whole_board(Board& board) {
  board.write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-11-94", 2));
  board.write("VELTRIX.INI", settings_file());
  ASSERT_EQ(board.run(), FailureCode::complete);
  board.write("ACTIVITY.LOG", board.read("ACTIVITY.LOG") + session("09:00", "HAWK", "01-02-95", 3));
}

std::string did_you_mean(const std::string& argument, const std::string& option) {
  return "veltrix: " + argument + " is not taken as an option, and a run would count the board: did you mean '" +
         option + "'?\n" + kHint;
}

TEST_F(Board, OptionsThatEndAtOnceTouchNoFile) {
  ASSERT_NO_FATAL_FAILURE(set_up_whole_board(*this));
  const std::string unrecognized = "veltrix: unrecognized option '";
  const auto wait_wrong = [](const std::string& value) {
    return "veltrix: invalid argument '" + value + "' for '--wait': a number of minutes, 0 to 10080\n" + kHint;
  };
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  };
  const std::string version = version_text();
  const Case cases[] = {
      {{"-h"}, 0, kUsageText, ""},
      {{"--help"}, 0, kUsageText, ""},
      {{"NODE1", "--help"}, 0, kUsageText, ""},
      {{"--version", "--help"}, 0, kUsageText, ""},
      {{"-V"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"--check", "--version"}, 0, version, ""},
      {{"-x"}, 64, "", unrecognized + "-x'\n" + kHint},
      {{"--hel"}, 64, "", unrecognized + "--hel'\n" + kHint},
      {{"--help=x"}, 64, "", unrecognized + "--help=x'\n" + kHint},
      {{"-hV"}, 64, "", unrecognized + "-hV'\n" + kHint},
      {{"--check=yes"}, 64, "", unrecognized + "--check=yes'\n" + kHint},
      {{"--CHECK"}, 64, "", unrecognized + "--CHECK'\n" + kHint},
      {{"--help", "-x"}, 64, "", unrecognized + "-x'\n" + kHint},
      {{"--preview=green"},
       64,
       "",
       std::string("veltrix: invalid argument 'green' for '--preview': plain or colour\n") + kHint},
      {{"--check", "--preview"},
       64,
       "",
       std::string("veltrix: --check and --preview cannot be given together\n") + kHint},
      {{"--wait=5", "--help"}, 0, kUsageText, ""},
      {{"--wait"}, 64, "", unrecognized + "--wait'\n" + kHint},
      {{"--wait=-1"}, 64, "", wait_wrong("-1")},
      {{"--wait="}, 64, "", wait_wrong("")},
      {{"--wait=10081"}, 64, "", wait_wrong("10081")},
      {{"--wait=1m"}, 64, "", wait_wrong("1m")},
      // An option's name without its dashes, or after "--", would have been a real run.
      {{"check"}, 64, "", did_you_mean("'check'", "--check")},
      {{"preview"}, 64, "", did_you_mean("'preview'", "--preview")},
      {{"preview=plain"}, 64, "", did_you_mean("'preview=plain'", "--preview")},
      {{"NODE1", "help"}, 64, "", did_you_mean("'help'", "--help")},
      {{"version"}, 64, "", did_you_mean("'version'", "--version")},
      {{"quiet"}, 64, "", did_you_mean("'quiet'", "--quiet")},
      {{"--", "--check"}, 64, "", did_you_mean("'--check' after '--'", "--check")},
      {{"--", "help"}, 64, "", did_you_mean("'help' after '--'", "--help")},
  };
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    const ProgramOutcome outcome = run_program(dir, c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(snapshot(), before);
  }
  // What the version says, whatever the text around it.
  EXPECT_EQ(version.rfind("veltrix " VELTRIX_VERSION "\n", 0), 0u);
  EXPECT_NE(version.find("\nLicense "), std::string::npos);
  EXPECT_EQ(std::string(kUsageText).rfind("Usage: veltrix [OPTION]...\n", 0), 0u);
}

TEST_F(Board, ArgumentsThatAreNotOptionsLeaveTheRunAsItIs) {
  const std::vector<std::vector<std::string>> cases = {{"NODE1"},       {"-"},        {"--", "-x"},
                                                       {"--", "NODE1"}, {"checkout"}, {"C:\\BBS", "--"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    fresh();
    write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "02-11-94", 2));
    write("VELTRIX.INI", settings_file());
    const ProgramOutcome outcome = run_program(dir, arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("\n" + std::string(kBanner) + "\n", 0), 0u);
    EXPECT_EQ(read("VELTRIX.DAT").substr(16), user_line("NIGHT OWL", 2, 2));
  }
  // Without a log, the usual failure, whatever the argument.
  fresh();
  write("VELTRIX.INI", settings_file());
  EXPECT_EQ(run_program(dir, {"NODE1"}).status, 1);
}

// The program writes its progress to standard output in blocks, the first after the
// banner that waits before it: what it shows is what a run in this process gathers.
TEST_F(Board, TheProgramShowsTheProgressOfARunInItsOrder) {
  std::string log;
  for (int i = 0; i < 4000; ++i) log += session("10:00", "USER " + std::to_string(i % 900), "02-11-94", i % 4);
  const auto set_up = [&] {
    write("ACTIVITY.LOG", log);
    write("VELTRIX.INI", settings_file());
  };
  set_up();
  const ProgramOutcome program = run_program(dir, {});
  ASSERT_EQ(program.status, 0) << program.err;
  fresh();
  set_up();
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_GT(program.out.size(), 2 * kConsoleBlock);  // more than one block, and a part
  EXPECT_EQ(program.out, console_output);
}

// A file that is not there is named with the directory looked in, and with the name
// that is there in other letters.
TEST_F(Board, AMissingFileSaysWhereItWasLookedFor) {
  char* resolved = realpath(dir.c_str(), nullptr);
  const std::string path = resolved;
  std::free(resolved);
  const struct {
    const char* log_name;
    int status;
    std::string err;
  } cases[] = {
      {nullptr, 1, "veltrix: ACTIVITY.LOG: cannot open: No such file or directory (looked in " + path + ")\n"},
      {"activity.log", 1,
       "veltrix: ACTIVITY.LOG: cannot open: No such file or directory (looked in " + path +
           "; activity.log is there: the board's files are named in capitals)\n"},
      {"Activity.Log", 1,
       "veltrix: ACTIVITY.LOG: cannot open: No such file or directory (looked in " + path +
           "; Activity.Log is there: the board's files are named in capitals)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_name ? c.log_name : "no log");
    fresh();
    write("VELTRIX.INI", settings_file());
    if (c.log_name) write(c.log_name, session("10:00", "NIGHT OWL", "02-11-94", 2));
    const ProgramOutcome outcome = run_program(dir, {});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, failed_console("Cannot find ACTIVITY.LOG"));
  }
  fresh();
  write("ACTIVITY.LOG", "");
  write("veltrix.ini", settings_file());
  EXPECT_EQ(run_program(dir, {}).err, "veltrix: VELTRIX.INI: cannot open: No such file or directory (looked in " +
                                          path +
                                          "; veltrix.ini is there: the board's files are named in capitals)\n");
}

// How the program ended with its standard output on `stdout_path` (a full device, say)
// or closed, and what it said on standard error.
ProgramOutcome run_with_stdout(const std::string& dir, const std::vector<std::string>& arguments,
                               const char* stdout_path) {
  std::string command = "cd '" + dir + "' && '" VELTRIX_BINARY "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += stdout_path != nullptr ? std::string(" >") + stdout_path : std::string(" >&-");
  command += " 2>'" + dir + "/../stderr'";
  ProgramOutcome outcome;
  const int status = std::system(command.c_str());
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.err = read_file(dir + "/../stderr");
  return outcome;
}

// What was asked for and not shown is never a success, nor a run's failure status.
TEST_F(Board, OutputThatCannotBeWrittenEndsWithStatus74) {
  ASSERT_NO_FATAL_FAILURE(set_up_whole_board(*this));
  const auto before = snapshot();
  const struct {
    std::vector<std::string> arguments;
    const char* out;
    std::string err;
  } cases[] = {
      {{"--check"}, "/dev/full", "veltrix: standard output: cannot write the report: No space left on device\n"},
      {{"--check"}, nullptr, "veltrix: standard output: cannot write the report: Bad file descriptor\n"},
      {{"--preview=plain"},
       "/dev/full",
       "veltrix: standard output: cannot write the preview: No space left on device\n"},
      {{"--preview=color"}, nullptr, "veltrix: standard output: cannot write the preview: Bad file descriptor\n"},
      {{"--help"}, "/dev/full", "veltrix: standard output: cannot write the help: No space left on device\n"},
      {{"--version"}, nullptr, "veltrix: standard output: cannot write the version: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.out ? c.out : " >&-"));
    const ProgramOutcome outcome = run_with_stdout(dir, c.arguments, c.out);
    EXPECT_EQ(outcome.status, 74);
    // A preview's console goes to standard error before the screen: its last line is why.
    EXPECT_TRUE(outcome.err.ends_with(c.err)) << outcome.err;
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(Board, PreviewTakesColourInEitherSpelling) {
  ASSERT_NO_FATAL_FAILURE(set_up_whole_board(*this));
  const ProgramOutcome colour = run_program(dir, {"--preview=colour"});
  const ProgramOutcome color = run_program(dir, {"--preview=color"});
  EXPECT_EQ(color.status, 0) << color.err;
  EXPECT_NE(colour.out.find("\x1b["), std::string::npos);
  EXPECT_EQ(color.out, colour.out);
}

// A quiet run makes the same files as a plain one, and shows one line: its sum, or its
// failure as a plain run shows it.
TEST_F(Board, AQuietRunShowsOnlyItsSum) {
  const std::string log = session("10:00", "NIGHT OWL", "02-11-94", 2) + session("11:00", "HAWK", "02-11-94", 0) +
                          session("12:00", "NIGHT OWL", "02-11-94", 3) + session("13:00", "OWL", "02-11-94", 1) +
                          session("14:00", "OWL", "02-11-94", 1) + session("15:00", "KITE", "02-11-94", 4);
  // A tally of the run's own lines, and one with a line typed short, which the run
  // rewrites whole.
  for (const std::string& tally :
       {stamp("19940101000000") + user_line("OWL", 5, 2) + user_line("HAWK", 1, 1),
        stamp("19940101000000") + "OWL" + std::string(22, ' ') + "5\r\n" + user_line("HAWK", 1, 1)}) {
    const auto set_up = [&] {
      fresh();
      write("ACTIVITY.LOG", log);
      write("VELTRIX.INI", settings_file());
      write("VELTRIX.DAT", tally);
    };
    set_up();
    const ProgramOutcome plain = run_program(dir, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    auto after_plain = snapshot();
    for (const char* option : {"-q", "--quiet"}) {
      SCOPED_TRACE(option + (" " + tally.substr(16, 8)));
      set_up();
      const ProgramOutcome quiet = run_program(dir, {option});
      EXPECT_EQ(quiet.status, 0);
      EXPECT_EQ(quiet.out, "veltrix: 6 sessions counted, 11 messages, 2 users added, 1 updated\n");
      EXPECT_EQ(quiet.err, plain.err);
      // The stamp is the run's own time: the two runs agree on all but it.
      // Each file is "MODE:BYTES": the stamp line is the 16 bytes after the colon.
      const auto without_stamp = [](const std::string& file) {
        return file.substr(0, file.find(':') + 1) + file.substr(file.find(':') + 1 + 16);
      };
      auto after_quiet = snapshot();
      after_quiet["VELTRIX.DAT"] = without_stamp(after_quiet["VELTRIX.DAT"]);
      auto expected = after_plain;
      expected["VELTRIX.DAT"] = without_stamp(expected["VELTRIX.DAT"]);
      EXPECT_EQ(after_quiet, expected);
    }
  }
  fresh();
  write("ACTIVITY.LOG", log);
  write("VELTRIX.INI", "T1\r\nT2\r\n");
  const ProgramOutcome failed = run_program(dir, {"--quiet"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.out, "Error in VELTRIX.INI\n");
  EXPECT_EQ(failed.err, "veltrix: VELTRIX.INI: holds fewer than five settings lines\n");
}

}  // namespace
}  // namespace veltrix::testing
