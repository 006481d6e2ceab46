// What a run keeps of the board's files (their inode, links, owner, mode, access lists
// and attributes), how it takes turns with a second copy, and what it does when its
// console goes away or its error log is no file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "board_fixture.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

const RunClock kNight = make_run_clock(2026, 12, 22, 2, 3, 0, 0);

class Transaction : public Board {
 public:
  void board_with_users() {
    write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "12-21-26", 2) + session("11:00", "HAWK", "12-21-26", 1));
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.DAT", "20261201000000\r\n" + user_line("NIGHT OWL", 5, 5));
    write("VELTRIX.BBS", "old plain");
    write("VELTRIX.SCR", "old colour");
  }
  struct stat stat_of(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return st;
  }
};

TEST_F(Transaction, FilesKeepTheirInodeLinksModeAndAttributes) {
  board_with_users();
  ASSERT_EQ(::link(path("VELTRIX.DAT").c_str(), path("TALLY.LNK").c_str()), 0);
  ASSERT_EQ(::chmod(path("VELTRIX.DAT").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(path("VELTRIX.BBS").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path("VELTRIX.DAT").c_str(), 1234, 1235), 0);
  }

  // An extended attribute and an access-list entry (a named user 1236 who may read),
  // where the file system keeps them.
  const char note[] = "kept";
  const bool xattrs = ::setxattr(path("VELTRIX.DAT").c_str(), "user.veltrix", note, 4, 0) == 0;
  if (!xattrs) {
    ASSERT_EQ(errno, ENOTSUP) << std::strerror(errno);
  }
  struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const struct {
    std::uint32_t version = 2;
    AclEntry entries[5] = {{0x01, 6, ~0u}, {0x02, 4, 1236}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
  } acl;
  const bool acls = ::setxattr(path("VELTRIX.SCR").c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
  if (!acls) {
    ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
  }
  if (!xattrs || !acls) std::printf("this file system keeps no attributes or access lists: not checked\n");

  const struct stat tally_before = stat_of("VELTRIX.DAT"), plain_before = stat_of("VELTRIX.BBS"),
                    colour_before = stat_of("VELTRIX.SCR");
  char acl_before[256];
  const ssize_t acl_size =
      acls ? ::getxattr(path("VELTRIX.SCR").c_str(), "system.posix_acl_access", acl_before, sizeof acl_before) : 0;
  ASSERT_EQ(run(kNight), FailureCode::complete);

  const struct stat tally = stat_of("VELTRIX.DAT");
  EXPECT_EQ(tally.st_ino, tally_before.st_ino);
  EXPECT_EQ(tally.st_nlink, 2u);
  EXPECT_EQ(read("TALLY.LNK"), read("VELTRIX.DAT"));  // the other name sees the run
  EXPECT_EQ(read("VELTRIX.DAT").substr(0, 16), "20261222030000\r\n");
  EXPECT_EQ(tally.st_mode & 07777, 0640u);
  EXPECT_EQ(tally.st_uid, tally_before.st_uid);
  EXPECT_EQ(tally.st_gid, tally_before.st_gid);
  EXPECT_EQ(stat_of("VELTRIX.BBS").st_ino, plain_before.st_ino);
  EXPECT_EQ(stat_of("VELTRIX.BBS").st_mode & 07777, 0604u);
  const struct stat colour = stat_of("VELTRIX.SCR");
  EXPECT_EQ(colour.st_ino, colour_before.st_ino);
  EXPECT_EQ(colour.st_mode & 07777, colour_before.st_mode & 07777);  // the mask stays in the group bits
  if (xattrs) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(path("VELTRIX.DAT").c_str(), "user.veltrix", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  if (acls) {
    char acl_after[256];
    ASSERT_EQ(::getxattr(path("VELTRIX.SCR").c_str(), "system.posix_acl_access", acl_after, sizeof acl_after),
              acl_size);
    EXPECT_EQ(std::memcmp(acl_after, acl_before, static_cast<std::size_t>(acl_size)), 0);
  }
}

TEST_F(Transaction, ALinkedTallyIsWrittenThroughTheLinkItHadWhenOpened) {
  board_with_users();
  ASSERT_EQ(::mkdir(path("data").c_str(), 0755), 0);
  ASSERT_EQ(::rename(path("VELTRIX.DAT").c_str(), path("data/tally").c_str()), 0);
  ASSERT_EQ(::symlink("data/tally", path("VELTRIX.DAT").c_str()), 0);
  ASSERT_EQ(run(kNight), FailureCode::complete);
  struct stat st;
  ASSERT_EQ(::lstat(path("VELTRIX.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read("data/tally").substr(0, 16), "20261222030000\r\n");
}

TEST_F(Transaction, ACopyThatWaitedCountsWhatTheFirstLeftOnce) {
  board_with_users();
  ASSERT_EQ(run(kNight), FailureCode::complete);  // the first run, at 03:00

  // The first run still holds the board (the test holds its lock for it); a second copy
  // starts and waits; a session begins at 03:01 and is logged while it waits.
  int lock = ::open(path("VELTRIX.LCK").c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  write("NOW", "0");  // the minute past 03:00 it is now
  pid_t second = fork();
  if (second == 0) {
    ::close(lock);  // the lock is the first run's, not this copy's
    Console console;
    const ClockSource clock = [&] { return make_run_clock(2026, 12, 22, 2, 3, std::stoi(read("NOW")), 30); };
    _exit(static_cast<int>(run_board(dir, clock, console)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  write("ACTIVITY.LOG", read("ACTIVITY.LOG") + session("03:01", "HAWK", "12-22-26", 4));
  write("NOW", "2");
  ::close(lock);  // the first run ends at 03:02
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(run(make_run_clock(2026, 12, 23, 3, 3, 0, 0)), FailureCode::complete);  // next night
  // HAWK: 1 message on the first night, 4 in the session logged while the copy waited.
  const std::string tally = read("VELTRIX.DAT");
  EXPECT_NE(tally.find(user_line("HAWK", 5, 4)), std::string::npos) << tally;
  EXPECT_NE(tally.find(user_line("NIGHT OWL", 7, 5)), std::string::npos) << tally;
}

TEST_F(Transaction, AClosedConsoleNeitherStopsNorChangesTheRun) {
  board_with_users();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // `veltrix | head -c 1` once head has gone
  pid_t child = start_program(dir, nullptr, out[1], 60);
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(read("VELTRIX.DAT").find(user_line("HAWK", 1, 1)), std::string::npos);
  EXPECT_EQ(read("VELTRIX.BBS").size(), 5u + 77u * 14u);
  EXPECT_EQ(read("VELTRIX.ERR"), "");
}

TEST_F(Transaction, AnErrorLogThatIsNoFileFailsAtOnce) {
  board_with_users();
  ASSERT_EQ(::mkfifo(path("VELTRIX.ERR").c_str(), 0644), 0);  // a FIFO that nobody reads
  ASSERT_EQ(run(kNight), FailureCode::error_log_unavailable);
  EXPECT_EQ(console_output, failed_console("Cannot open VELTRIX.ERR"));
  EXPECT_EQ(read("VELTRIX.BBS"), "old plain");
}

}  // namespace
}  // namespace veltrix::testing
