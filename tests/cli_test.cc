// The command line: --help and --version touch no file; any other argument is ignored.
#include <fcntl.h>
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
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(VELTRIX_BINARY, VELTRIX_BINARY, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char block[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], block, sizeof block)) > 0;) output.append(block, n);
  close(pipe_fds[0]);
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
  EXPECT_EQ(version.output, "veltrix 1.0.0\n");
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
