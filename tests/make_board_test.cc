// veltrix-make-board: --help, a wrong command line and a board it cannot write are each
// told apart, say what is wrong, and write nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "board_fixture.h"

namespace veltrix::testing {
namespace {

// Runs the board-making program as a child process and compares its exit status, its output
// streams and the files it leaves with exact expectations. Each test builds an argument list from
// paths under the fixture's directory and hands it to make_board, which forks, executes and
// collects an Outcome. Status 0 means done, 2 a refused command line, 1 a failure to write. Tests
// that look for an empty directory afterwards must put nothing there first.
struct Outcome {
  int status;
  std::string out, err;
};

// Status -1 stands for pipes that could not be made or a child that did not exit by itself, such
// as one ended by a signal. The child gives 126 when redirecting its streams fails and 127 when
// execv fails.
Outcome make_board(const std::vector<std::string>& arguments) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {-1, "", ""};
  std::vector<char*> argv{const_cast<char*>(VELTRIX_MAKE_BOARD)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(126);
    close(out_pipe[0]);
    close(err_pipe[0]);
    execv(VELTRIX_MAKE_BOARD, argv.data());
    _exit(127);
  }
  // While the parent holds a write end open, reading that pipe cannot reach end of file, even
  // after the child has exited.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Both texts are a few lines, far below what a pipe holds.
  Outcome outcome{-1, drain(out_pipe[0]), drain(err_pipe[0])};
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST_F(Board, MakeBoardHelp) {
  const std::string board = path("board");
  // The value "x" is no number, so status 0 here shows that --help wins over a wrong option before
  // it.
  Outcome help = make_board({board, "--sessions", "x", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: veltrix-make-board DIR [--sessions N]", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Board, MakeBoardRefusesAWrongCommandLine) {
  const std::string board = path("board");
  // Each message is the middle of the expected text; the loop adds the program's name and the
  // hint. Number rows sit just past a limit: 18446744073709551616 is 2^64, one more than 64
  // unsigned bits hold.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "which directory? DIR is missing"},
      {{"--sessions", "10"}, "which directory? DIR is missing"},
      {{board, "--sessions"}, "--sessions needs a number"},
      {{board, "--sessions", "ten"}, "--sessions takes a whole number 0 or more, not 'ten'"},
      {{board, "--sessions", "-5"}, "--sessions takes a whole number 0 or more, not '-5'"},
      {{board, "--sessions", "12x"}, "--sessions takes a whole number 0 or more, not '12x'"},
      {{board, "--sessions", "18446744073709551616"},
       "--sessions takes a whole number 0 or more, not '18446744073709551616'"},
      {{board, "--users", "0"}, "--users takes a whole number from 1 to 100000000, not '0'"},
      {{board, "--users", "100000001"}, "--users takes a whole number from 1 to 100000000, not '100000001'"},
      {{board, "--seed", ""}, "--seed takes a whole number 0 or more, not ''"},
      {{board, "--size", "5"}, "unknown option '--size'"},
      {{board, path("other")}, "one directory only, not '" + board + "' and '" + path("other") + "'"},
  };
  for (const auto& c : cases) {
    Outcome outcome = make_board(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_EQ(outcome.err, "veltrix-make-board: " + c.message + "\nTry 'veltrix-make-board --help'.\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.message;
  }
}

TEST_F(Board, MakeBoardSaysWhyItCannotWrite) {
  write("plain", "a file, not a directory");
  Outcome under_a_file = make_board({path("plain/board"), "--sessions", "3"});
  EXPECT_EQ(under_a_file.status, 1);
  EXPECT_EQ(under_a_file.err,
            "veltrix-make-board: cannot make the directory '" + path("plain/board") + "': Not a directory\n");

  // The log's name taken by a directory: the board's files cannot be written.
  std::filesystem::create_directories(path("board/ACTIVITY.LOG"));
  // The directory now exists, so this run gets past the step that stopped the one above.
  Outcome blocked = make_board({path("board"), "--sessions", "3"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err,
            "veltrix-make-board: cannot write the board's files in '" + path("board") + "': Is a directory\n");
}

TEST_F(Board, MakeBoardMakesTheDirectoryAndTheSameBoardEachTime) {
  const std::vector<std::string> shape = {"--sessions", "40", "--users", "7", "--seed", "3"};
  // Neither "a" nor "a/b" exists yet, so two levels must be made.
  std::vector<std::string> first = {path("a/b")}, second = {path("c")};
  first.insert(first.end(), shape.begin(), shape.end());
  second.insert(second.end(), shape.begin(), shape.end());
  Outcome made = make_board(first);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  ASSERT_EQ(make_board(second).status, 0);
  for (const char* name : {"ACTIVITY.LOG", "VELTRIX.INI", "VELTRIX.DAT"}) {
    // Two empty files would also compare equal, hence this check first.
    EXPECT_FALSE(read(std::string("a/b/") + name).empty()) << name;
    EXPECT_EQ(read(std::string("a/b/") + name), read(std::string("c/") + name)) << name;
  }
  const std::string log = read("a/b/ACTIVITY.LOG");
  std::size_t sessions = 0;
  // The line end in the pattern makes a longer row of dashes match once, at its last ten.
  for (std::size_t at = log.find("----------\r\n"); at != std::string::npos;
       at = log.find("----------\r\n", at + 1)) {
    ++sessions;
  }
  EXPECT_EQ(sessions, 40u);
}

}  // namespace
}  // namespace veltrix::testing
