// The command line of the real program: the options that end at once touch no file, a
// spelling it does not take is refused before anything is read, and arguments that are
// not options leave the board's nightly run as it is.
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
      {{"--preview=green"}, 64, "",
       std::string("veltrix: invalid argument 'green' for '--preview': plain or colour\n") + kHint},
      {{"--check", "--preview"}, 64, "",
       std::string("veltrix: --check and --preview cannot be given together\n") + kHint},
      {{"--wait=5", "--help"}, 0, kUsageText, ""},
      {{"--wait"}, 64, "", unrecognized + "--wait'\n" + kHint},
      {{"--wait=-1"}, 64, "", wait_wrong("-1")},
      {{"--wait="}, 64, "", wait_wrong("")},
      {{"--wait=10081"}, 64, "", wait_wrong("10081")},
      {{"--wait=1m"}, 64, "", wait_wrong("1m")},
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
  const std::vector<std::vector<std::string>> cases = {
      {"NODE1"}, {"-"}, {"--", "-x"}, {"--", "--help"}, {"C:\\BBS", "--"}};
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

}  // namespace
}  // namespace veltrix::testing
