// Kills the program at random instants of a run and checks that the tally is always
// either as it was before the run or as the complete run leaves it, never in between.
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

  auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_program(dir), &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string complete = read("VELTRIX.DAT");
  ASSERT_TRUE(is_stamp_line(complete));
  ASSERT_NE(complete.substr(16), before.substr(16));
  std::printf("an uninterrupted run takes %.2f s\n", seconds);

  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> instant(0.0, seconds * 1.15);
  int kept_before = 0, kept_complete = 0;
  const int kills = 120;
  for (int i = 0; i < kills; ++i) {
    write("VELTRIX.DAT", before);
    pid_t child = start_program(dir);
    std::this_thread::sleep_for(std::chrono::duration<double>(instant(random)));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    const std::string after = read("VELTRIX.DAT");
    if (after == before) {
      ++kept_before;
    } else {
      // The kill came after the commit: the complete run's tally, with its own stamp.
      ASSERT_TRUE(is_stamp_line(after)) << "kill " << i;
      ASSERT_EQ(after.substr(16), complete.substr(16)) << "kill " << i;
      ++kept_complete;
    }
  }
  std::printf("%d kills: %d left the tally as before, %d as the complete run left it\n", kills,
              kept_before, kept_complete);
  EXPECT_GT(kept_before, 0);

  // One complete run after the last kill leaves what an uninterrupted run leaves.
  waitpid(start_program(dir), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read("VELTRIX.DAT").substr(16), complete.substr(16));
}

}  // namespace
}  // namespace veltrix::testing
