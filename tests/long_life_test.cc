// A board that runs for decades: a log that has grown past 4 GiB and a clock past
// January 2038, on every processor, the 32-bit ones above all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/files.h"
#include "board_fixture.h"
#include "log_fixture.h"
#include "run/clock.h"
#include "text/text_reader.h"

namespace veltrix::testing {
namespace {

class LongLife : public Board {};

// What a complete run leaves and shows.
struct RunResult {
  FailureCode code;
  std::string tally, plain, colour, console;
};

RunResult outcome(LongLife& board, FailureCode code) {
  return {code, board.read("VELTRIX.DAT"), board.read("VELTRIX.BBS"), board.read("VELTRIX.SCR"),
          board.console_output};
}

TEST_F(LongLife, SessionsAfterAHoleOfFourGiBAreCountedToTheLast) {
  const RunClock clock = make_run_clock(2026, 12, 22, 2, 4, 30, 0);
  const std::string sessions =
      "\r\n" + session("01:10", "NIGHT OWL", "12-21-26", 3) + session("01:40", "BYTE RIDER", "12-21-26", 1) +
      session("02:05", "NIGHT OWL", "12-21-26", 2) + session("03:55", "LAST CALLER", "12-22-26", 4);
  write("VELTRIX.INI", settings_file());
  write("ACTIVITY.LOG", sessions);
  const RunResult plain_log = outcome(*this, run(clock));
  ASSERT_EQ(plain_log.code, FailureCode::complete);
  ASSERT_NE(plain_log.tally.find("LAST CALLER              0000400004"), std::string::npos);

  // The same sessions behind a hole that ends past 4 GiB: read as NUL bytes, which hold
  // no session, so the run must count just what it counted above.
  fresh();
  write("VELTRIX.INI", settings_file());
  // Written with the 64-bit calls by name, so that the log is made whatever the offsets
  // the program is built with.
  const off64_t hole = (off64_t{1} << 32) + 4096;
  {
    const int fd = ::open(path("ACTIVITY.LOG").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite64(fd, sessions.data(), sessions.size(), hole), static_cast<ssize_t>(sessions.size()))
        << std::strerror(errno);
    struct stat64 st;
    ASSERT_EQ(::fstat64(fd, &st), 0);
    ::close(fd);
    ASSERT_EQ(st.st_size, hole + static_cast<off64_t>(sessions.size()));
    if (st.st_blocks > 64 * 1024 * 2) {  // 64 MiB in 512-byte blocks
      (void)::unlink(path("ACTIVITY.LOG").c_str());
      GTEST_SKIP() << "the file system here keeps no holes";
    }
  }
  // Read through a buffer of the size asked for, as any large log is: the file's size in
  // 32 bits (4 KiB and a little) would make a buffer of a few pages, and a read for each.
  const TextReader reader(open_for_reading(path("ACTIVITY.LOG")), 1 << 20);
  EXPECT_EQ(reader.buffer_size(), std::size_t{1} << 20);

  const RunResult holed_log = outcome(*this, run(clock));
  EXPECT_EQ(holed_log.code, FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.ERR"), "");
  EXPECT_EQ(holed_log.tally, plain_log.tally);
  EXPECT_EQ(holed_log.plain, plain_log.plain);
  EXPECT_EQ(holed_log.colour, plain_log.colour);
  EXPECT_EQ(holed_log.console, plain_log.console);
}

// TZ set for one test and put back after it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) saved_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LongLife, AClockPast2038GivesItsDateToTheStampTheBulletinsAndTheErrorLog) {
  const TimeZone utc("UTC0");
  // Monday, 5 March 2040, 04:30:00 UTC: past the last second a 32-bit time_t holds.
  const std::int64_t moment = 2214534600;
  static_assert(2214534600 > INT32_MAX);
  const RunClock clock = local_run_clock_at(moment);
  EXPECT_EQ(clock.year, 2040);
  EXPECT_EQ(clock.month, 3);
  EXPECT_EQ(clock.day, 5);
  EXPECT_EQ(clock.weekday, 1);
  EXPECT_EQ(clock.hour, 4);
  EXPECT_EQ(clock.minute, 30);
  EXPECT_EQ(clock.second, 0);
  EXPECT_EQ(clock.run_date, 20400305);
  EXPECT_STREQ(clock.error_date, "05-03-40");
  // The last second of 2039, and the first of 2100.
  EXPECT_EQ(local_run_clock_at(2208988799).run_date, 20391231);
  EXPECT_EQ(local_run_clock_at(4102444800).run_date, 21000101);

  // A run at that moment, after one in the night before: it counts the sessions between
  // the two, not the one logged after it started.
  write("VELTRIX.INI", settings_file());
  write("VELTRIX.DAT", stamp("20400304043000") + user_line("NIGHT OWL", 10, 5));
  write("ACTIVITY.LOG", session("04:29", "OLD NEWS", "03-04-40", 7) + session("23:50", "NIGHT OWL", "03-04-40", 6) +
                            session("04:15", "EARLY BIRD", "03-05-40", 2) +
                            session("04:31", "TOO LATE", "03-05-40", 9));
  ASSERT_EQ(run(clock), FailureCode::complete);
  EXPECT_EQ(read("VELTRIX.DAT"),
            stamp("20400305043000") + user_line("NIGHT OWL", 16, 6) + user_line("EARLY BIRD", 2, 2));
  EXPECT_NE(read("VELTRIX.BBS").find("Message Activity up to Monday 5th March, 2040"), std::string::npos)
      << read("VELTRIX.BBS");
  EXPECT_NE(read("VELTRIX.SCR").find("2040"), std::string::npos);

  // A failed run at that moment dates its record in the error log.
  ::unlink(path("ACTIVITY.LOG").c_str());
  EXPECT_EQ(run(clock), FailureCode::log_missing);
  EXPECT_EQ(read("VELTRIX.ERR"), "05-03-40\r\nCannot find ACTIVITY.LOG\r\n");
}

}  // namespace
}  // namespace veltrix::testing
