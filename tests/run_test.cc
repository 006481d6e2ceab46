// Whole runs: every way a run can end, the console it shows and what it leaves on disk.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "board_fixture.h"

namespace veltrix::testing {
namespace {

const std::string kFirstStamp = "19800101000000\r\n";
const std::string kRunStamp = "19940212183005\r\n";  // the fixed clock's
const std::string kRecord = "12-02-94\r\n";          // the fixed clock's error date

// The console of a complete run on a log that holds no session.
std::string quiet_console() { return "\n" + std::string(kBanner) + "\n\nBuilding bulletin files...\n\n\n"; }

class Run : public Board {
 public:
  // A board whose every file is present and readable, with old bulletins.
  void full_board() {
    write("ACTIVITY.LOG", "");
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.BBS", "old plain bulletin");
    write("VELTRIX.SCR", "old colour bulletin");
  }
  void make_dir(const std::string& name) { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0); }
};

TEST_F(Run, EmptyLogCompletes) {
  full_board();
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(console_output, quiet_console());
  EXPECT_EQ(read("VELTRIX.DAT"), kRunStamp);
  EXPECT_TRUE(exists("VELTRIX.ERR"));
  EXPECT_EQ(read("VELTRIX.ERR"), "");
  EXPECT_EQ(read("VELTRIX.BBS").size(), 5u + 77u * 12u);
  EXPECT_EQ(read("VELTRIX.SCR").size(), 1030u);
}

TEST_F(Run, StampIsTheRunsStartAndIsReadBack) {
  full_board();
  write("VELTRIX.DAT", kFirstStamp + user_line("NIGHT OWL", 12, 3));
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT"), kRunStamp + user_line("NIGHT OWL", 12, 3));

  // Midnight, written with six zeros, and the last second of a day.
  ASSERT_EQ(run(make_run_clock(2005, 1, 15, 6, 0, 0, 0)), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT").substr(0, 16), "20050115000000\r\n");
  ASSERT_EQ(run(make_run_clock(2005, 1, 15, 6, 23, 59, 59)), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT").substr(0, 16), "20050115235959\r\n");
}

TEST_F(Run, StampLineWithLfOnlyIsReplacedWhole) {
  full_board();
  write("VELTRIX.DAT", "19800101000000\nNIGHT OWL                0001200003\n");
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT"), kRunStamp + "NIGHT OWL                0001200003\n");
}

TEST_F(Run, ErrorLogUnavailableWritesNothing) {
  make_dir("VELTRIX.ERR");
  write("VELTRIX.BBS", "old");
  ASSERT_EQ(run(), FailureCode::error_log_unavailable);
  EXPECT_EQ(console_output, failed_console("Cannot open VELTRIX.ERR"));
  EXPECT_EQ(read("VELTRIX.BBS"), "old");
  EXPECT_FALSE(exists("VELTRIX.SCR"));
  EXPECT_FALSE(exists("VELTRIX.DAT"));
}

// Each start-up failure: its code, console, record, and the files it leaves.
TEST_F(Run, StartUpFailuresLeaveTheFilesAsFarAsTheRunGot) {
  struct Case {
    const char* what;
    void (*spoil)(Run&);
    FailureCode code;
  };
  const Case cases[] = {
      {"log absent", [](Run& r) { std::remove(r.path("ACTIVITY.LOG").c_str()); }, FailureCode::log_missing},
      {"log a directory",
       [](Run& r) {
         std::remove(r.path("ACTIVITY.LOG").c_str());
         r.make_dir("ACTIVITY.LOG");
       },
       FailureCode::log_missing},
      {"log and settings absent",
       [](Run& r) {
         std::remove(r.path("ACTIVITY.LOG").c_str());
         std::remove(r.path("VELTRIX.INI").c_str());
       },
       FailureCode::log_missing},
      {"settings absent", [](Run& r) { std::remove(r.path("VELTRIX.INI").c_str()); }, FailureCode::config_missing},
      {"plain bulletin a directory",
       [](Run& r) {
         std::remove(r.path("VELTRIX.BBS").c_str());
         r.make_dir("VELTRIX.BBS");
       },
       FailureCode::plain_bulletin_unavailable},
      {"colour bulletin a directory",
       [](Run& r) {
         std::remove(r.path("VELTRIX.SCR").c_str());
         r.make_dir("VELTRIX.SCR");
       },
       FailureCode::colour_bulletin_unavailable},
      {"settings of four lines", [](Run& r) { r.write("VELTRIX.INI", "a\r\nb\r\nY\r\n1000\r\n"); },
       FailureCode::config_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    full_board();
    c.spoil(*this);
    const std::string message(failure_message(c.code));
    ASSERT_EQ(run(), c.code);
    EXPECT_EQ(console_output, failed_console(message));
    EXPECT_EQ(read("VELTRIX.ERR"), kRecord + message + "\r\n");
    // A failed run never changes a bulletin, opened or not.
    if (!std::filesystem::is_directory(path("VELTRIX.BBS"))) {
      EXPECT_EQ(read("VELTRIX.BBS"), "old plain bulletin");
    }
    if (!std::filesystem::is_directory(path("VELTRIX.SCR"))) {
      EXPECT_EQ(read("VELTRIX.SCR"), "old colour bulletin");
    }
    // Only a run that got as far as the tally creates it.
    EXPECT_EQ(exists("VELTRIX.DAT"), c.code == FailureCode::config_error);
    if (c.code == FailureCode::config_error) {
      EXPECT_EQ(read("VELTRIX.DAT"), kFirstStamp);
    }
  }
}

TEST_F(Run, TallyUnavailable) {
  const std::string message = "Cannot open VELTRIX.DAT";
  // A directory where the tally should be: it exists but cannot be opened for update.
  full_board();
  make_dir("VELTRIX.DAT");
  ASSERT_EQ(run(), FailureCode::tally_unavailable);
  EXPECT_EQ(console_output, failed_console(message));
  EXPECT_EQ(read("VELTRIX.ERR"), kRecord + message + "\r\n");
  EXPECT_EQ(read("VELTRIX.BBS"), "old plain bulletin");
  EXPECT_EQ(read("VELTRIX.SCR"), "old colour bulletin");

  // Absent and impossible to create: it stays absent.
  fresh();
  full_board();
  ASSERT_EQ(symlink("no-such-directory/VELTRIX.DAT", path("VELTRIX.DAT").c_str()), 0);
  ASSERT_EQ(run(), FailureCode::tally_unavailable);
  EXPECT_FALSE(std::filesystem::exists(path("no-such-directory")));
}

TEST_F(Run, TallyWithoutAStampLineIsRefusedAndKept) {
  const std::string bad_tallies[] = {
      "1980010100000\r\n",            // 13 digits
      "198001010000000\r\n",          // 15 digits
      "1980O101000000\r\n",           // a letter
      "19800101000000",               // no line end
      "19800101000000\x1a",           // no line end once the mark is gone
      user_line("NIGHT OWL", 12, 3),  // user lines only
      std::string("19800101\0"
                  "00000\r\n",
                  16),  // a NUL
  };
  for (const std::string& tally : bad_tallies) {
    fresh();
    full_board();
    write("VELTRIX.DAT", tally);
    EXPECT_EQ(run(), FailureCode::tally_unavailable) << tally;
    EXPECT_EQ(read("VELTRIX.DAT"), tally);
  }
}

TEST_F(Run, EmptyTallyGetsItsFirstStampAtOnce) {
  for (const std::string tally : {"", "\x1a"}) {
    fresh();
    full_board();
    write("VELTRIX.DAT", tally);
    write("VELTRIX.INI", "");  // fails after the tally is ready
    EXPECT_EQ(run(), FailureCode::config_error);
    EXPECT_EQ(read("VELTRIX.DAT"), kFirstStamp);
  }
}

TEST_F(Run, FailureAfterTheTallyLeavesItByteForByte) {
  full_board();
  const std::string tally = kFirstStamp + user_line("NIGHT OWL", 12, 3) + "\x1a";
  write("VELTRIX.DAT", tally);
  write("VELTRIX.INI", "only\r\none\r\n");
  write("ACTIVITY.LOG", "----------\r\n10:00 NIGHT OWL                [1] 02-12-94\r\nmessage left\r\n");
  ASSERT_EQ(run(), FailureCode::config_error);
  EXPECT_EQ(read("VELTRIX.DAT"), tally);
}

TEST_F(Run, FinalEndOfFileMarkGoesOnlyWithACompleteRun) {
  full_board();
  write("VELTRIX.DAT", kFirstStamp + user_line("NIGHT OWL", 12, 3) + "\x1a");
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT"), kRunStamp + user_line("NIGHT OWL", 12, 3));
}

TEST_F(Run, FailedRunsAppendOneRecordEach) {
  write("VELTRIX.INI", settings_file());
  ASSERT_EQ(run(make_run_clock(2005, 3, 5, 6, 9, 7, 3)), FailureCode::log_missing);
  ASSERT_EQ(run(make_run_clock(2005, 3, 5, 6, 9, 8, 0)), FailureCode::log_missing);
  EXPECT_EQ(read("VELTRIX.ERR"),
            "05-03-05\r\nCannot find ACTIVITY.LOG\r\n05-03-05\r\nCannot find ACTIVITY.LOG\r\n");
}

TEST_F(Run, TallyKeepsItsModeAndItsLink) {
  full_board();
  ASSERT_EQ(mkdir(path("data").c_str(), 0755), 0);
  write("data/real.dat", kFirstStamp);
  ASSERT_EQ(chmod(path("data/real.dat").c_str(), 0640), 0);
  ASSERT_EQ(symlink("data/real.dat", path("VELTRIX.DAT").c_str()), 0);
  ASSERT_EQ(run(), FailureCode::complete);
  EXPECT_TRUE(std::filesystem::is_symlink(path("VELTRIX.DAT")));
  EXPECT_EQ(read("data/real.dat"), kRunStamp);
  struct stat st;
  ASSERT_EQ(stat(path("data/real.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::filesystem::directory_entry(path("data")).exists(), true);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("data")), std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
}

// A commit that cannot be written (here: a file-size limit below the tally's size) ends
// the run with failure 7 after complete bulletins, and the tally stays as it was.
TEST_F(Run, CommitThatCannotBeWrittenIsAFailure) {
  full_board();
  std::string tally = kFirstStamp;
  for (int i = 0; i < 100; ++i) tally += user_line("USER " + std::to_string(i), 1, 1);
  write("VELTRIX.DAT", tally);
  write("VELTRIX.INI", settings_file("Y", "1000", "0"));

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
    Console console;
    FailureCode code = run_board(dir, fixed_clock(), console);
    (void)!::write(pipe_fds[1], console.output.data(), console.output.size());
    _exit(static_cast<int>(code));
  }
  close(pipe_fds[1]);
  const std::string output = drain(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(output, quiet_console() + "Cannot open VELTRIX.DAT\n");
  EXPECT_EQ(read("VELTRIX.DAT"), tally);
  EXPECT_EQ(read("VELTRIX.ERR"), kRecord + "Cannot open VELTRIX.DAT\r\n");
  EXPECT_EQ(read("VELTRIX.BBS"), "old plain bulletin");  // the three go together, or none
  EXPECT_EQ(read("VELTRIX.SCR"), "old colour bulletin");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
            7);  // the six files and the lock: no journal left behind
}

}  // namespace
}  // namespace veltrix::testing
