// Runs that must end cleanly whatever they meet: hostile inputs, a full disk, and two
// copies of the program started at once on one board.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "board_fixture.h"
#include "board_generator.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

const RunClock kClock = make_run_clock(2026, 12, 22, 2, 3, 0, 0);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct ChildRun {
  int status = 0;
  long peak_kib = 0;
};

// One run of the program itself in `dir`, killed if it takes longer than `seconds`.
ChildRun run_program(const std::string& dir, unsigned seconds) {
  pid_t child = start_program(dir, nullptr, -1, seconds);
  ChildRun result;
  struct rusage usage {};
  wait4(child, &result.status, 0, &usage);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

#if defined(VELTRIX_TESTS_EMULATED)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// The peak of a run that reads no board (--version). A forked child's peak counts the
// test process's pages from before its exec, which the earlier tests of one process may
// have grown to tens of MB, and under an emulator the emulator's: a run's peak well above
// this one (kBaselineSlack) is the run's own (with the emulator's), one below that was
// never higher. The test process's own pages move by a few KiB between two forks.
constexpr long kBaselineSlack = 1024;
long baseline_peak_kib(const std::string& dir) {
  pid_t child = start_program(dir, "--version", -1, 60);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  return usage.ru_maxrss;
}

class Hostile : public Board {};

TEST_F(Hostile, InputsEndInACompleteRunInBoundedTimeAndMemory) {
  // Each board is made just before its run and dropped from memory before the program
  // starts, so that the child's peak memory is its own.
  using Make = std::string (*)();
  const struct {
    const char* what;
    Make log;
    Make tally;  // nullptr: none
  } cases[] = {
      {"a 50 MB line", [] { return std::string(50 << 20, 'a') + "\r\n" + session("10:00", "OWL", "12-21-26", 1); },
       nullptr},
      {"a 50 MB line of hyphens and colons", [] { return std::string(25 << 20, '-') + std::string(25 << 20, ':'); },
       nullptr},
      {"a log of NUL bytes", [] { return std::string(8 << 20, '\0'); }, nullptr},
      {"a log of byte 26 only", [] { return std::string(1 << 20, '\x1a'); }, nullptr},
      {"every byte value in a header",
       [] {
         std::string bytes;
         for (int b = 1; b < 256; ++b) {
           if (b != '\n' && b != 26 && b != '[') bytes += static_cast<char>(b);
         }
         return kSeparatorLine + "10:00 " + bytes + " [1] 12-21-26\r\nmessage left\r\nFORCED OFF\r\n" +
                kSeparatorLine + "10:00 " + bytes.substr(100) + "[1] 12-21-26\r\nmessage left\r\n";
       },
       nullptr},
      {"a tally line of 1,000 characters", [] { return session("10:00", "OWL", "12-21-26", 2); },
       [] { return "20261201000000\r\n" + std::string(1000, 'O') + "\r\n" + user_line("OWL", 1, 1); }},
      {"a tally of 100,000 lines of one name",
       [] { return session("10:00", "OWL", "12-21-26", 2) + session("11:00", "HAWK", "12-21-26", 1); },
       [] {
         std::string tally = "20261201000000\r\n";
         for (int i = 0; i < 100000; ++i) tally += user_line("OWL", 1, 1);
         return tally;
       }},
  };
  for (const auto& c : cases) {
    fresh();
    write("ACTIVITY.LOG", c.log());
    write("VELTRIX.INI", settings_file());
    if (c.tally) write("VELTRIX.DAT", c.tally());
    const long baseline_kib = baseline_peak_kib(dir);
    ChildRun run = run_program(dir, kSanitized ? 600 : 60);
    ASSERT_TRUE(WIFEXITED(run.status)) << c.what << ": ended by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << c.what;
    const std::string tally = read("VELTRIX.DAT");
    EXPECT_TRUE(tally.size() >= 16 && tally.find_first_not_of("0123456789") == 14 &&
                tally.compare(14, 2, "\r\n") == 0)
        << c.what;
    // The log is read through a fixed buffer; only the tally is held whole. (A sanitized
    // build keeps shadow memory of its own.)
    if (!kSanitized) {
      const long allowed = (kEmulated ? baseline_kib : 0) + 16 * 1024 + 3 * static_cast<long>(tally.size()) / 1024;
      EXPECT_TRUE(run.peak_kib <= baseline_kib + kBaselineSlack || run.peak_kib < allowed)
          << c.what << ": a peak of " << run.peak_kib << " KiB, " << allowed
          << " allowed (a run of --version: " << baseline_kib << ")";
    }
  }
}

TEST_F(Hostile, EveryByteValueAsATalliedName) {
  // Names with every byte but the line end, the "[" and the byte 26 (the date separators
  // among them) reach the tally, one line each, and come back intact.
  std::string log;
  std::size_t names = 0;
  for (int b = 1; b < 256; ++b) {
    if (b == '\n' || b == 26 || b == '[') continue;
    log += kSeparatorLine + "10:00 X" + std::string(1, static_cast<char>(b)) + "X [1] 12-21-26\r\n" +
           "message left\r\nAuto LogOff\r\n";
    ++names;
  }
  write("ACTIVITY.LOG", log);
  write("VELTRIX.INI", settings_file());
  ASSERT_EQ(run(kClock), FailureCode::complete);
  const std::string first = read("VELTRIX.DAT");
  EXPECT_EQ(first.size(), 16 + 37 * names);
  write("ACTIVITY.LOG", log + kSeparatorLine + "03:30 X\rX [1] 12-22-26\r\nmessage left\r\nAuto LogOff\r\n");
  ASSERT_EQ(run(make_run_clock(2026, 12, 22, 2, 4, 0, 0)), FailureCode::complete);
  const std::string second = read("VELTRIX.DAT");
  ASSERT_EQ(first.size(), second.size());  // updated in place, not appended
  EXPECT_NE(second.find("X\rX                      0000200001\r\n"), std::string::npos);
}

// A disk that fills up: the commit cannot be written, the run ends with failure 7, and
// the tally stays as it was.
TEST_F(Board, FullDiskKeepsTheTally) {
  const std::string mnt = path("small-disk");
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  std::string tally = "20261201000000\r\n";
  for (int i = 0; i < 1000; ++i) tally += user_line("USER " + std::to_string(i), 1, 1);
  auto put = [&](const std::string& name, const std::string& bytes) { write("small-disk/" + name, bytes); };
  put("ACTIVITY.LOG", session("10:00", "USER 7", "12-21-26", 2));
  put("VELTRIX.INI", settings_file("Y", "1000", "0"));
  put("VELTRIX.DAT", tally);
  put("VELTRIX.BBS", std::string(1000, 'b'));
  put("VELTRIX.SCR", std::string(1100, 's'));
  put("VELTRIX.ERR", "01-01-26\r\nCannot find ACTIVITY.LOG\r\n");
  {
    int fd = ::open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  Console console;
  const FailureCode code = run_board(mnt, kClock, console);
  const std::string after = read("small-disk/VELTRIX.DAT");
  const std::string errors = read("small-disk/VELTRIX.ERR");
  const auto entries =
      std::distance(std::filesystem::directory_iterator(mnt), std::filesystem::directory_iterator());
  umount(mnt.c_str());
  EXPECT_EQ(code, FailureCode::tally_unavailable);
  EXPECT_EQ(after, tally);
  EXPECT_EQ(errors, "01-01-26\r\nCannot find ACTIVITY.LOG\r\n22-12-26\r\nCannot open VELTRIX.DAT\r\n");
  EXPECT_EQ(entries, 8);  // the six files, the lock and the filler: no temporary file left behind
  EXPECT_NE(console.output.find("\n\n\nCannot open VELTRIX.DAT\n"), std::string::npos);
}

// A tally longer than any board's (sparse, so the test costs nothing): the run fails with
// its status and says why, reads none of it into memory, and changes nothing.
TEST_F(Board, FilesTooLongToReadWholeAreRefused) {
  write("ACTIVITY.LOG", session("10:00", "NIGHT OWL", "12-21-26", 2));
  write("VELTRIX.INI", settings_file());
  write("VELTRIX.DAT", "20261201000000\r\n");
  const off_t length = static_cast<off_t>(kMostBytesReadWhole + 1);
  ASSERT_EQ(::truncate(path("VELTRIX.DAT").c_str(), length), 0);
  write("VELTRIX.BBS", "old");
  EXPECT_EQ(run(), FailureCode::tally_unavailable);
  EXPECT_EQ(console_errors, "veltrix: VELTRIX.DAT: cannot read: File too large\n");
  // The tally as it was: its length and its stamp (the rest is a hole, never read here).
  struct stat st;
  ASSERT_EQ(::stat(path("VELTRIX.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, length);
  char head[17] = {};
  const int fd = ::open(path("VELTRIX.DAT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::read(fd, head, 16), 16);
  ::close(fd);
  EXPECT_STREQ(head, "20261201000000\r\n");
  EXPECT_EQ(read("VELTRIX.BBS"), "old");
}

// Two copies started at once: both end, and the tally is what one run alone leaves.
TEST_F(Board, ConcurrentRunsLeaveWhatOneRunLeaves) {
  bench::BoardShape shape;
  shape.sessions = 60000;
  shape.users = 3000;
  ASSERT_TRUE(bench::generate_board(dir, shape));
  const std::string before = read("VELTRIX.DAT");
  for (bool new_board : {false, true}) {
    if (new_board)
      std::remove(path("VELTRIX.DAT").c_str());
    else
      write("VELTRIX.DAT", before);
    ASSERT_EQ(run(kClock), FailureCode::complete);
    const std::string alone = read("VELTRIX.DAT");
    for (int round = 0; round < 3; ++round) {
      if (new_board)
        std::remove(path("VELTRIX.DAT").c_str());
      else
        write("VELTRIX.DAT", before);
      pid_t first = fork();
      if (first == 0) {
        Console console;
        _exit(static_cast<int>(run_board(dir, kClock, console)));
      }
      pid_t second = fork();
      if (second == 0) {
        Console console;
        _exit(static_cast<int>(run_board(dir, kClock, console)));
      }
      int status_first = 0, status_second = 0;
      waitpid(first, &status_first, 0);
      waitpid(second, &status_second, 0);
      EXPECT_TRUE(WIFEXITED(status_first) && WEXITSTATUS(status_first) == 0);
      EXPECT_TRUE(WIFEXITED(status_second) && WEXITSTATUS(status_second) == 0);
      EXPECT_EQ(read("VELTRIX.DAT"), alone) << (new_board ? "new board" : "existing tally");
    }
  }
}

// A run that finds the board held by another waits at most its --wait, saying so once,
// and then fails with 4 having changed nothing; a check never waits.
TEST_F(Board, ARunHeldUpByAnotherGivesUpAfterItsWait) {
  write("ACTIVITY.LOG", session("10:00", "OWL", "12-21-26", 2));
  write("VELTRIX.INI", settings_file());
  ASSERT_EQ(run(kClock), FailureCode::complete);
  write("ACTIVITY.LOG", read("ACTIVITY.LOG") + session("02:00", "HAWK", "12-22-26", 1));
  const auto before = snapshot();
  const int lock = ::open(path("VELTRIX.LCK").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(250)}) {
    RunOptions options;
    options.lock_wait = wait;
    Console console;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_board(dir, kClock, console, options), FailureCode::error_log_unavailable);
    EXPECT_GE(std::chrono::steady_clock::now() - start, wait);
    EXPECT_EQ(console.output, failed_console("Cannot open VELTRIX.ERR"));
    EXPECT_EQ(console.errors,
              (wait.count() == 0 ? "" : "veltrix: waiting for the run in progress\n") +
                  std::string("veltrix: VELTRIX.LCK: ") +
                  (wait.count() == 0 ? "a run in progress holds the board, and --wait=0 does not wait"
                                     : "a run in progress still holds the board after 250 ms: giving up") +
                  "\n");
    EXPECT_EQ(snapshot(), before);
  }
  const CheckResult check = check_board(dir, ClockSource([] { return kClock; }));
  EXPECT_EQ(check.status, 0) << check.report << check.errors;
  EXPECT_NE(check.report.find("VELTRIX.LCK:0: a run holds the board: its files are read as they stand now"),
            std::string::npos)
      << check.report;
  ::close(lock);
  EXPECT_EQ(run(kClock), FailureCode::complete);
}

// The lock is a file only the board's owner can open: any other is refused, with 4.
TEST_F(Board, ALockFileOthersCouldHoldIsRefused) {
  const struct {
    const char* what;
    void (*make)(Board&);
    const char* said;
  } cases[] = {
      {"others may open it", [](Board& b) { ASSERT_EQ(::chmod(b.path("VELTRIX.LCK").c_str(), 0644), 0); },
       "refusing a lock that others may open: only the board's owner may (chmod 600 VELTRIX.LCK)"},
      {"a second name", [](Board& b) { ASSERT_EQ(::link(b.path("VELTRIX.LCK").c_str(), b.path("X").c_str()), 0); },
       "refusing a lock with more than one link: remove it"},
      {"a symbolic link",
       [](Board& b) {
         std::remove(b.path("VELTRIX.LCK").c_str());
         ASSERT_EQ(::symlink("X", b.path("VELTRIX.LCK").c_str()), 0);
       },
       "refusing a lock that is a symbolic link"},
      {"another user's", [](Board& b) { ASSERT_EQ(::chown(b.path("VELTRIX.LCK").c_str(), 4321, 4321), 0); },
       "refusing a lock that belongs to 4321, not to the board's owner"},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "another user's" && ::geteuid() != 0) {
      std::printf("not root: a lock file of another user's is not tried\n");
      continue;
    }
    fresh();
    write("ACTIVITY.LOG", session("10:00", "OWL", "12-21-26", 2));
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.LCK", "");
    ASSERT_EQ(::chmod(path("VELTRIX.LCK").c_str(), 0600), 0);
    c.make(*this);
    const auto before = snapshot();
    Console console;
    EXPECT_EQ(run_board(dir, kClock, console), FailureCode::error_log_unavailable) << c.what;
    EXPECT_EQ(console.errors.rfind(std::string("veltrix: VELTRIX.LCK: ") + c.said, 0), 0u) << console.errors;
    EXPECT_EQ(snapshot(), before) << c.what;
    EXPECT_EQ(check_board(dir, ClockSource([] { return kClock; })).status, 4) << c.what;
  }
}

}  // namespace
}  // namespace veltrix::testing
