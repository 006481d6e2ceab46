// The command line: --help and --version touch no file; any other argument is ignored.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "board_fixture.h"

namespace veltrix::testing {
namespace {

struct Outcome {
  int status;
  std::string output;
};

Outcome run_program(const std::string& dir, const char* argument) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, ""};
  pid_t child = start_program(dir, argument, pipe_fds[1]);
  close(pipe_fds[1]);
  const std::string output = drain(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(Board, HelpAndVersionTouchNoFile) {
  Outcome help = run_program(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: veltrix\n", 0), 0u);
  Outcome version = run_program(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "veltrix " VELTRIX_VERSION "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Board, OtherArgumentsAreIgnored) {
  write("ACTIVITY.LOG", "");
  write("VELTRIX.INI", settings_file());
  Outcome run = run_program(dir, "--board=/elsewhere");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("\n" + std::string(kBanner) + "\n", 0), 0u);
  EXPECT_TRUE(exists("VELTRIX.DAT"));
  // Without a log, the usual failure, whatever the argument.
  std::remove(path("ACTIVITY.LOG").c_str());
  EXPECT_EQ(run_program(dir, "-x").status, 1);
}

}  // namespace
}  // namespace veltrix::testing
