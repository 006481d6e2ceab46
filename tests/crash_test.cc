// Kills the program at random instants of a run and checks that, once the next run has
// started, the tally and both bulletins are either as they were before the run or as
// the complete run leaves them, all three alike, never in between.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "board_fixture.h"
#include "board_generator.h"

namespace veltrix::testing {
namespace {

bool is_stamp_line(const std::string& tally) {
  return tally.size() >= 16 && tally.find_first_not_of("0123456789") == 14 &&
         tally.compare(14, 2, "\r\n") == 0;
}

TEST_F(Board, KilledRunsNeverLeaveAHalfWrittenTally) {
  // A hand-edited tally (one short line) makes every look-up read it line by line, so
  // a run on a small log takes a second or more.
  bench::BoardShape shape;
  shape.sessions = 60000;
  shape.users = 3000;
  shape.seed = 11;
  ASSERT_TRUE(bench::generate_board(dir, shape));
  const std::string before = read("VELTRIX.DAT") + "SHORT LINE\r\n";
  write("VELTRIX.DAT", before);
  const std::string plain_before = "the last night's plain bulletin", colour_before = "and its colour one";
  write("VELTRIX.BBS", plain_before);
  write("VELTRIX.SCR", colour_before);

  auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_program(dir), &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string complete = read("VELTRIX.DAT");
  const std::string plain_complete = read("VELTRIX.BBS"), colour_complete = read("VELTRIX.SCR");
  ASSERT_TRUE(is_stamp_line(complete));
  ASSERT_NE(complete.substr(16), before.substr(16));
  std::printf("an uninterrupted run takes %.2f s\n", seconds);

  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> instant(0.0, seconds * 1.15);
  int kept_before = 0, kept_complete = 0;
  const int kills = 120;
  for (int i = 0; i < kills; ++i) {
    write("VELTRIX.DAT", before);
    write("VELTRIX.BBS", plain_before);
    write("VELTRIX.SCR", colour_before);
    pid_t child = start_program(dir);
    std::this_thread::sleep_for(std::chrono::duration<double>(instant(random)));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    // The next run puts back what a kill in the middle of the commit left, before it
    // reads anything; without a log it stops right there.
    std::rename(path("ACTIVITY.LOG").c_str(), path("LOG.AWAY").c_str());
    waitpid(start_program(dir), &status, 0);
    std::rename(path("LOG.AWAY").c_str(), path("ACTIVITY.LOG").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "kill " << i;
    ASSERT_FALSE(exists("VELTRIX.JNL") || exists("VELTRIX.NEW")) << "kill " << i;
    const std::string after = read("VELTRIX.DAT");
    if (after == before) {
      ASSERT_EQ(read("VELTRIX.BBS"), plain_before) << "kill " << i;
      ASSERT_EQ(read("VELTRIX.SCR"), colour_before) << "kill " << i;
      ++kept_before;
    } else {
      // The kill came after the commit: the complete run's files, the tally with its own
      // stamp.
      ASSERT_TRUE(is_stamp_line(after)) << "kill " << i;
      ASSERT_EQ(after.substr(16), complete.substr(16)) << "kill " << i;
      ASSERT_EQ(read("VELTRIX.BBS"), plain_complete) << "kill " << i;
      ASSERT_EQ(read("VELTRIX.SCR"), colour_complete) << "kill " << i;
      ++kept_complete;
    }
  }
  std::printf("%d kills: %d left the files as before, %d as the complete run left them\n", kills,
              kept_before, kept_complete);
  EXPECT_GT(kept_before, 0);

  // One complete run after the last kill leaves what an uninterrupted run leaves.
  waitpid(start_program(dir), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read("VELTRIX.DAT").substr(16), complete.substr(16));
}

}  // namespace
}  // namespace veltrix::testing
