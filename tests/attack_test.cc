// A board directory that another user can write: links that user plants among the
// board's files, or swaps in while a run goes on, never make a run write elsewhere.
// The run is made by the sysop (a user of its own) and by root. Needs root, to make the
// users; skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board_fixture.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

constexpr uid_t kSysop = 46101, kIntruder = 46102;
constexpr gid_t kBoardGroup = 46100;

class SharedBoard : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    char templ[] = "/tmp/veltrix-shared-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    top = templ;
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    // A copy of the program where every user can reach it.
    binary = top + "/veltrix";
    std::filesystem::copy_file(VELTRIX_BINARY, binary);
    ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
    interposer = top + "/interposer.so";
    std::filesystem::copy_file(VELTRIX_INTERPOSER, interposer);
    ASSERT_EQ(::chmod(interposer.c_str(), 0755), 0);
    // The sysop's own file outside the board, and root's.
    precious = top + "/precious";
    make_file(precious, "the sysop's own file", kSysop, kSysop, 0600);
    secret = top + "/secret";
    make_file(secret, "root's file", 0, 0, 0600);
    board = top + "/board";
    ASSERT_EQ(::mkdir(board.c_str(), 0700), 0);
  }
  void TearDown() override {
    if (!top.empty()) std::filesystem::remove_all(top);
  }

  static void make_file(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid,
                        mode_t mode) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  void fresh_board() {
    std::filesystem::remove_all(board);
    ASSERT_EQ(::mkdir(board.c_str(), 0700), 0);
    ASSERT_EQ(::chown(board.c_str(), kSysop, kBoardGroup), 0);
    ASSERT_EQ(::chmod(board.c_str(), 0775), 0);  // the board group may write in it
    make_file(board + "/ACTIVITY.LOG", session("10:00", "NIGHT OWL", "12-21-26", 2), kSysop, kBoardGroup, 0664);
    make_file(board + "/VELTRIX.INI", settings_file(), kSysop, kBoardGroup, 0664);
    make_file(board + "/VELTRIX.DAT", "20261201000000\r\n", kSysop, kBoardGroup, 0664);
    make_file(board + "/VELTRIX.BBS", "old", kSysop, kBoardGroup, 0664);
    make_file(board + "/VELTRIX.SCR", "old", kSysop, kBoardGroup, 0664);
    make_file(board + "/VELTRIX.ERR", "", kSysop, kBoardGroup, 0664);
  }

  // The intruder's link `name` in the board, pointing at `target`.
  void plant(const std::string& name, const std::string& target) {
    const std::string link = board + "/" + name;
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kIntruder, kBoardGroup), 0);
  }

  // A run of the program in the board as `uid` (root or the sysop), with the
  // interposer's faults when given. Returns the exit status.
  int run_as(uid_t uid, const std::string& faults = "", const std::string& swap = "") {
    pid_t child = fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (!faults.empty()) {
        setenv("LD_PRELOAD", interposer.c_str(), 1);
        setenv("VELTRIX_FAULTS", faults.c_str(), 1);
        setenv("VELTRIX_SWAP", swap.c_str(), 1);
      }
      if (uid != 0) {
        const gid_t groups[] = {kBoardGroup};
        if (setgroups(1, groups) != 0 || setgid(kSysop) != 0 || setuid(uid) != 0) _exit(125);
      }
      if (chdir(board.c_str()) != 0) _exit(126);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void expect_nothing_written_outside(const std::string& what) {
    EXPECT_EQ(read_file(precious), "the sysop's own file") << what;
    EXPECT_EQ(read_file(secret), "root's file") << what;
    EXPECT_FALSE(std::filesystem::exists(top + "/made")) << what;
  }


  std::string top, binary, interposer, precious, secret, board;
};

TEST_F(SharedBoard, PlantedLinksAreRefused) {
  const struct {
    const char* name;
    int status;
  } files[] = {{"VELTRIX.ERR", 4}, {"VELTRIX.BBS", 5}, {"VELTRIX.SCR", 6}, {"VELTRIX.DAT", 7}};
  for (uid_t runner : {kSysop, uid_t{0}}) {
    for (const auto& file : files) {
      for (const std::string& target : {precious, secret, top + "/made"}) {
        const std::string what = std::string(file.name) + " -> " + target + " run by " +
                                 std::to_string(runner);
        fresh_board();
        plant(file.name, target);
        EXPECT_EQ(run_as(runner), file.status) << what;
        expect_nothing_written_outside(what);
      }
    }
  }
}

// The settings of VELTRIX.CFG and the period files are the board's files too: another
// user's link among them is refused, and a settings file the run may not read fails it.
TEST_F(SharedBoard, PlantedLinksAmongThePeriodFilesAreRefused) {
  for (uid_t runner : {kSysop, uid_t{0}}) {
    for (const auto& [name, status] : {std::pair{"VELTRIX.CFG", 3}, std::pair{"VXMONTH.DAT", 7},
                                        std::pair{"VXLYEAR.SCR", 7}}) {
      const std::string what = std::string(name) + " run by " + std::to_string(runner);
      fresh_board();
      make_file(board + "/VELTRIX.CFG", "periods = both\n", kSysop, kBoardGroup, 0664);
      plant(name, runner == 0 ? secret : precious);
      EXPECT_EQ(run_as(runner), status) << what;
      expect_nothing_written_outside(what);
      EXPECT_EQ(read_file(board + "/VELTRIX.BBS"), "old") << what;
    }
  }
  fresh_board();
  make_file(board + "/VELTRIX.CFG", "periods = both\n", 0, 0, 0600);
  EXPECT_EQ(run_as(kSysop), 3);
  EXPECT_EQ(read_file(board + "/VELTRIX.BBS"), "old");
}

TEST_F(SharedBoard, TheSysopsOwnLinksAreFollowed) {
  fresh_board();
  const std::string shown = top + "/shown.bbs";
  make_file(shown, "", kSysop, kSysop, 0644);
  std::remove((board + "/VELTRIX.BBS").c_str());
  ASSERT_EQ(::symlink(shown.c_str(), (board + "/VELTRIX.BBS").c_str()), 0);
  ASSERT_EQ(::lchown((board + "/VELTRIX.BBS").c_str(), kSysop, kBoardGroup), 0);
  EXPECT_EQ(run_as(kSysop), 0);
  EXPECT_EQ(read_file(shown).size(), 5u + 77u * 13u);
}

TEST_F(SharedBoard, LinksSwappedInDuringARunAreNeverWrittenThrough) {
  for (uid_t runner : {kSysop, uid_t{0}}) {
    for (const auto& [name, refusal] : {std::pair{"VELTRIX.DAT", 7}, std::pair{"VELTRIX.BBS", 5},
                                         std::pair{"VELTRIX.SCR", 6}, std::pair{"VELTRIX.ERR", 4}}) {
      // The intruder's link waits under another name and replaces the file at call N:
      // before the file is opened the link is refused, after it the run goes on with
      // the file it opened.
      int refused = 0;
      for (int call = 1; call <= 70; ++call) {
        const std::string what = std::string(name) + " swapped at call " + std::to_string(call) +
                                 " in a run by " + std::to_string(runner);
        fresh_board();
        plant("EVIL", runner == 0 ? secret : precious);
        const int status = run_as(runner, std::to_string(call) + ":swap",
                                  board + "/EVIL:" + board + "/" + name);
        EXPECT_LT(status, 8) << what;
        if (status == refusal) ++refused;
        expect_nothing_written_outside(what);
      }
      EXPECT_GT(refused, 0) << name << " was never swapped in before its opening";
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
