// The block walk over the activity log against the plain one (plain_walk.h): the same
// events on hand-made logs that sit on the edges of the line rules, and on generated
// logs, for every set of kernels this processor runs, several buffer sizes and both
// meanings of a byte 26.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "board_fixture.h"
#include "board_generator.h"
#include "log/reference/plain_walk.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

using namespace reference;

class Walk : public Board {
 protected:
  // Walks `log` every way and expects the plain walk's events each time; returns them.
  std::vector<WalkEvent> walk_every_way(const std::string& log, const std::string& what) {
    write("ACTIVITY.LOG", log);
    const HeaderRules rules = walk_rules();
    std::vector<WalkEvent> expected;
    for (EndOfFileMark mark : {EndOfFileMark::ends_input, EndOfFileMark::ordinary}) {
      expected = plain_walk(log, mark, rules);
      for (const LogKernels& kernels : log_kernels_here()) {
        for (std::size_t buffer : {std::size_t{1024}, std::size_t{1500}, std::size_t{4099}, std::size_t{1} << 16}) {
          // Events taken one at a time, as a check takes them, and in batches.
          const std::size_t batch = buffer == 1024 ? 1 : buffer == 1500 ? 3 : 32;
          TextReader reader(open_for_reading(path("ACTIVITY.LOG")), buffer, mark);
          const std::vector<WalkEvent> got = block_walk(reader, rules, kernels, batch);
          EXPECT_EQ(describe(got), describe(expected))
              << what << ": kernels " << kernels.name << ", buffer " << buffer << ", batch " << batch
              << ", byte 26 " << (mark == EndOfFileMark::ordinary ? "ordinary" : "ends input");
          EXPECT_EQ(got, expected) << what;
          Line line;
          EXPECT_FALSE(reader.read_line(kLogReadCapacity, &line)) << what << ": the walk read to the end";
        }
      }
    }
    return expected;  // as the ordinary byte 26 gives them
  }
};

const std::string kDate = "02-13-94";  // a day after the stamp of walk_rules()

std::string header(const std::string& name, const std::string& rest = "2400 baud") {
  return header_text("10:00", name, kDate, rest) + "\r\n";
}

TEST_F(Walk, EdgesOfTheLineRules) {
  const std::string sep = "----------\r\n";
  const std::string off = "Signed off NORMALLY\r\n";
  const struct {
    const char* what;
    std::string log;
    std::string events;  // as describe() writes them
  } cases[] = {
      {"a plain session", sep + header("OWL") + "message left\r\nmessage left\r\n" + off, "(OWL)[OWL 2]"},
      {"a phrase split across two reads counts in neither",
       sep + header("OWL") + std::string(78, ' ') + "message left\r\n" + off, "(OWL)"},
      {"a phrase that ends on the 84th byte counts",
       sep + header("OWL") + std::string(72, ' ') + "message left\r\n" + off, "(OWL)[OWL 1]"},
      {"83 characters and a CR LF are one read",
       std::string(83, '-') + "\r\n" + header("OWL") + "message left\r\n" + off, "(OWL)[OWL 1]"},
      {"84 characters and a CR LF: the line end is the next read, the header candidate",
       std::string(84, '-') + "\r\n" + header("OWL") + "message left\r\n" + off, ""},
      {"84 characters and a lone LF: the same",
       std::string(84, '-') + "\n" + header("OWL") + "message left\r\n" + off, ""},
      {"a separator in the second read of a long line",
       std::string(90, 'x') + "----------\r\n" + header("OWL") + "message left\r\n" + off, "(OWL)[OWL 1]"},
      {"a NUL before a phrase hides it, one after it does not",
       sep + header("OWL") + std::string("ab\0message left\r\nmessage left\0\r\n", 32) + off, "(OWL)[OWL 1]"},
      {"a NUL hides the rest of its read, not the next read of the line",
       sep + header("OWL") + std::string("\0", 1) + std::string(83, ' ') + "message left\r\n" + off,
       "(OWL)[OWL 1]"},
      {"a lone CR is a character, inside a phrase too",
       sep + header("OWL") + "message\rleft\r\nmessage left\rFORCED OFF\r" + off, "(OWL)[OWL 1]"},
      {"a lone LF ends a line", sep + header("OWL") + "message left\nmessage left\n" + off, "(OWL)[OWL 2]"},
      {"a log-off read that also holds a message counts it and goes on",
       sep + header("OWL") + "Auto LogOff message left\r\nmessage left\r\n" + off, "(OWL)[OWL 2]"},
      {"two messages in one read count once", sep + header("OWL") + "message left message left\r\n" + off,
       "(OWL)[OWL 1]"},
      {"the log ends in the header", sep + header("OWL").substr(0, 40), "."},
      {"a separator as the last line", sep + header("OWL") + off + sep, "(OWL)"},
      {"a byte 26 in a message line", sep + header("OWL") + "message left\x1a\r\nmessage left\r\n" + off,
       "(OWL)[OWL 2]"},
  };
  for (const auto& c : cases) {
    fresh();
    EXPECT_EQ(describe(walk_every_way(c.log, c.what)), c.events) << c.what;
  }
}

using bench::Random;

// A log of sessions and noise whose lines are mostly around 84 characters long, with
// NULs, lone CRs, byte 26, phrases across the 84th byte and line ends on either side of it.
std::string generated_log(std::uint64_t seed, std::size_t lines) {
  Random random{seed};
  const std::string phrases[] = {"----------",
                                 "message left",
                                 "Signed off NORMALLY",
                                 "Auto LogOff",
                                 "Off by DROPPING CARRIER",
                                 "FORCED OFF",
                                 "EXCEEDED their Time",
                                 "messages",
                                 "FORCED",
                                 ":"};
  const std::string names[] = {"OWL", "NIGHT HAWK", "LONG NAME OF TWENTY SIX CH", "A-B"};
  const char noise[] = "ab :-./[]mtSYAfORFEe\r\x1a\0";
  // Line kinds: 0 separator, 1 header, 2 a phrase, 3 noise. A session is a separator, a
  // header, a few lines and a log-off phrase; about half the lines belong to one.
  std::vector<int> kinds;
  while (kinds.size() < lines) {
    if (random.below(2)) {
      kinds.insert(kinds.end(), {0, 1});
      for (std::size_t n = random.below(4); n > 0; --n) kinds.push_back(random.below(3) ? 2 : 3);
      kinds.push_back(4);
    } else {
      kinds.push_back(static_cast<int>(random.below(4)));
    }
  }
  std::string log;
  for (int kind : kinds) {
    std::string line;
    // A phrase near the start, or somewhere around the 84th byte.
    const std::size_t lead = random.below(3) ? random.below(20) : 60 + random.below(40);
    switch (kind) {
      case 0:
        line = std::string(random.below(4) == 0 ? 70 + random.below(20) : random.below(3), ' ') +
               std::string(10 + random.below(random.below(4) == 0 ? 80 : 3), '-');
        break;
      case 1:
        line = header_text(random.below(8) ? "10:00" : "25:00", names[random.below(7) / 2],
                           random.below(6) ? kDate : "01-01-94",
                           random.below(5) ? std::string(random.below(50), ' ') + "V.34" : "Schedule Event");
        break;
      case 2:
        line = std::string(lead, random.below(2) ? ' ' : 'x') + phrases[random.below(2) ? 1 : 1 + random.below(9)];
        if (random.below(3) == 0) line += " " + phrases[random.below(10)];
        break;
      case 3:
        for (std::size_t n = random.below(random.below(3) ? 100 : 200); n > 0; --n) {
          line += noise[random.below(sizeof noise - 1)];
        }
        break;
      default: line = std::string(lead, ' ') + phrases[2 + random.below(5)];
    }
    if (random.below(16) == 0) line.insert(random.below(line.size() + 1), 1, '\0');
    if (random.below(16) == 0) line.insert(random.below(line.size() + 1), 1, '\x1a');
    if (random.below(10) == 0) line.resize(82 + random.below(5), '.');  // 82 to 86 before the line end
    const std::size_t end = random.below(20);
    log += line + (end < 15 ? "\r\n" : end < 18 ? "\n" : end < 19 ? "\r" : "");
  }
  return log;
}

TEST_F(Walk, GeneratedLogsGiveThePlainWalksEvents) {
  std::size_t sessions = 0;
  for (std::uint64_t seed = 1; seed <= 32; ++seed) {
    fresh();
    const std::vector<WalkEvent> events = walk_every_way(generated_log(seed, 800), "seed " + std::to_string(seed));
    for (const WalkEvent& e : events) sessions += e.session;
  }
  // The logs are made to hold counted sessions, or the comparison would prove little.
  EXPECT_GT(sessions, 100u);
}

TEST_F(Walk, LongLinesAndRunsOfMarks) {
  // Runs of hyphens and phrases far longer than a read, across the buffer's refills.
  std::string log = std::string(5000, '-') + "\r\n" + header("OWL");
  for (int i = 0; i < 300; ++i) log += "message left";
  log += "\r\n" + std::string(3000, 'x') + "FORCED OFF" + std::string(3000, 'y') + "\r\n";
  log += "----------" + std::string(2000, ':') + "\r\n" + header("HAWK") + "Auto LogOff\r\n";
  walk_every_way(log, "long lines");
}

TEST(WalkReadError, EndsTheWalkAndStaysVisible) {
  // A directory opened as a file: its first read fails.
  TextReader reader{FileHandle(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), 4096, EndOfFileMark::ordinary};
  ASSERT_TRUE(reader.is_open());
  const HeaderRules rules = walk_rules();
  EXPECT_TRUE(block_walk(reader, rules, chosen_log_kernels()).empty());
  EXPECT_EQ(reader.error(), EISDIR);
}

}  // namespace
}  // namespace veltrix::testing
