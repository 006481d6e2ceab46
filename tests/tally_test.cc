// The tally's stamp and user lines, read on their own.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board_fixture.h"
#include "tally/line_kernels.h"
#include "tally/tally.h"
#include "tally/tally_image.h"
#include "tally/tally_index.h"
#include "tally/tally_recorder.h"
#include "tally/user_line.h"

namespace veltrix::testing {
namespace {

class Tally : public Board {
 public:
  LastRunStamp open(const std::string* bytes) {
    if (bytes) write("VELTRIX.DAT", *bytes);
    TallyStore tally;
    BoardDir board;
    EXPECT_TRUE(open_board_dir(dir, board));
    int error = 0;
    EXPECT_EQ(open_tally(board, TallyOptions{}, tally, &error), TallyOpenResult::opened);
    return tally.stamp;
  }
};

TEST_F(Tally, NewFileGetsTheFirstStamp) {
  LastRunStamp s = open(nullptr);
  EXPECT_EQ(read("VELTRIX.DAT"), "19800101000000\r\n");
  EXPECT_STREQ(s.dash_key, "80-01-01");
  EXPECT_STREQ(s.slash_key, "80/01/01");
  EXPECT_STREQ(s.dot_key, "80.01.01");
  EXPECT_EQ(std::string(s.year, 4), "1980");
  EXPECT_EQ(s.stamp_time, 0);
}

TEST_F(Tally, StampGivesKeysAndTime) {
  const std::string bytes = "19940212183005\r\n";
  LastRunStamp s = open(&bytes);
  EXPECT_STREQ(s.dash_key, "94-02-12");
  EXPECT_STREQ(s.slash_key, "94/02/12");
  EXPECT_STREQ(s.dot_key, "94.02.12");
  EXPECT_EQ(s.stamp_time, 18 * 10000 + 30 * 100 + 5);
  const std::string later = "20050115000000\r\n";
  s = open(&later);
  EXPECT_STREQ(s.dot_key, "05.01.15");
  EXPECT_EQ(std::string(s.year, 4), "2005");
  EXPECT_EQ(read("VELTRIX.DAT"), later);  // opening changes nothing
}

// What the commit is told of the tally on disk, the image with the blocks kept before the
// run changed them laid over it, is the file as it lies: on tallies regular or not, with
// a byte 26 at the end or inside, a stamp ending in a lone LF, a short line that grows
// and moves every byte after it, empty, and over many blocks.
TEST_F(Tally, TheKeptBlocksGiveTheFileAsItLies) {
  std::string many = "20261201000000\r\n";
  for (unsigned i = 0; i < 400; ++i) many += user_line("USER " + std::to_string(i), i, i % 7);
  std::string moved = many;
  moved.insert(16 + 37 * 100, user_line("SHORT LINE", 12, 0).substr(0, 30) + "\r\n");
  const struct {
    const char* what;
    std::string tally;
  } cases[] = {
      {"empty", ""},
      {"a byte 26 alone", "\x1a"},
      {"regular, over many blocks", many},
      {"a short line midway, that grows", moved},
      {"a byte 26 at the end", many + "\x1a"},
      {"a byte 26 inside", "20261201000000\r\n" + user_line("OWL", 1, 1) + "\x1a" + user_line("HAWK", 2, 2)},
      {"a stamp ending in a lone LF", "20261201000000\n" + user_line("OWL", 1, 1)},
      {"no line end at the end", "20261201000000\r\n" + user_line("OWL", 1, 1).substr(0, 30)},
  };
  for (const auto& c : cases) {
    write("VELTRIX.DAT", c.tally);
    BoardDir board;
    ASSERT_TRUE(open_board_dir(dir, board));
    TallyStore store;
    int error = 0;
    ASSERT_EQ(open_tally(board, TallyOptions{}, store, &error), TallyOpenResult::opened) << c.what;
    for (const char* name : {"USER 3", "USER 399", "SHORT LINE", "OWL", "NEW ONE", "USER 200", "USER 3"}) {
      UserName user;
      std::memset(user.chars, ' ', UserName::kSize);
      std::memcpy(user.chars, name, std::strlen(name));
      tally_session(store, user, 3);
    }
    write_stamp(store, 20261222, 30000);
    // A byte past the image's end that no piece holds stays a mark the file has not.
    std::string told(tally_text(store));
    told.resize(tally_disk_size(store), '\xff');
    std::size_t end = 0;
    for (const FilePiece& piece : tally_disk_pieces(store)) {
      EXPECT_GE(piece.offset, end) << c.what;  // in order, apart
      end = piece.offset + piece.bytes.size();
      ASSERT_LE(end, told.size()) << c.what;
      told.replace(piece.offset, piece.bytes.size(), piece.bytes);
    }
    EXPECT_EQ(told, c.tally) << c.what;
    EXPECT_NE(std::string(tally_text(store)), c.tally) << c.what;  // the run did change it
  }
}

TEST(ParseTallyLine, ReadsNameAndCounts) {
  const struct {
    std::string text;
    std::string name;
    unsigned total, best;
  } cases[] = {
      {user_line("NIGHT OWL", 12, 3), "NIGHT OWL                ", 12, 3},
      {user_line("MAX", 65535, 65535), "MAX                      ", 65535, 65535},
      {"NIGHT OWL                000120\r\n", "NIGHT OWL                ", 12, 0},
      {"NIGHT OWL                -0001  7\r\n", "NIGHT OWL                ", 65535, 7},
      {"SHORT\r\n", "SHORT                    ", 0, 0},
  };
  for (const auto& c : cases) {
    Line line;
    ASSERT_TRUE(split_line(c.text.data(), c.text.data() + c.text.size(), 60, &line));
    TallyRecord r = parse_tally_line(line);
    EXPECT_EQ(std::string(r.name), c.name) << c.text;
    EXPECT_EQ(r.total, c.total) << c.text;
    EXPECT_EQ(r.best, c.best) << c.text;
  }
}

// The digits of a count, written and read a word at a time, against a plain reckoning:
// every count a line's five digits can hold.
TEST(CountDigits, EveryFiveDigitCountWritesAndReads) {
  for (unsigned value = 0; value <= 99999; ++value) {
    char expected[6];
    std::snprintf(expected, sizeof expected, "%05u", value);
    char written[8];
    tally_layout::put_count(written, value);
    ASSERT_EQ(std::string(written, 5), expected) << value;
    // The ten digits of a line, this count in each field beside another.
    char line[10];
    std::memcpy(line, expected, 5);
    std::memcpy(line + 5, "07070", 5);
    const tally_layout::LineCounts counts = tally_layout::read_ten_digits(line);
    ASSERT_EQ(counts.total, value);
    ASSERT_EQ(counts.best, 7070u);
    std::memcpy(line, "00012", 5);
    std::memcpy(line + 5, expected, 5);
    ASSERT_EQ(tally_layout::read_ten_digits(line).total, 12u);
    ASSERT_EQ(tally_layout::read_ten_digits(line).best, value);
  }
}

// A session added to a line's digits as they stand is the session added to their counts
// (add_session) and written back: the total capped at 65535 (five digits over it too),
// the best raised to the count, each carry across the digits, and not a byte beside the
// ten changed.
TEST(CountDigits, ASessionAddedToTheDigits) {
  const unsigned totals[] = {0,     1,     9,     10,    99,    100,   999,   1000,  9999, 10000,
                             19999, 34463, 65525, 65534, 65535, 65536, 90000, 99990, 99999};
  const unsigned counts[] = {1, 2, 9, 10, 11, 90, 99, 100, 999, 1000, 9999, 10000, 30001, 65534, 65535};
  for (unsigned total : totals) {
    for (unsigned count : counts) {
      for (unsigned best : {0u, count - 1, count, count + 1, 65535u, 99999u}) {
        char old_digits[11], new_digits[11];
        std::snprintf(old_digits, sizeof old_digits, "%05u%05u", total, best);
        const tally_layout::NewCounts added = tally_layout::add_session(total, best, count);
        std::snprintf(new_digits, sizeof new_digits, "%05u%05u", added.total, added.best);
        std::string line = "NIGHT OWL                " + std::string(old_digits) + "\r\nNEXT";
        tally_layout::add_session_digits(line.data() + tally_layout::kTotalOffset, count);
        ASSERT_EQ(line, "NIGHT OWL                " + std::string(new_digits) + "\r\nNEXT")
            << total << " + " << count << ", best " << best;
      }
    }
  }
}

// A session recorded on a line found through the map and on one read line by line gives
// the same line, a hand-edited count above 65535 read as its low 16 bits either way.
TEST_F(Tally, ASessionOnACountAbove16BitsIsAddedToItsLow16Bits) {
  struct Case {
    unsigned total, best, count, new_total, new_best;
  };
  const Case cases[] = {
      {65535, 65535, 2, 65535, 65535}, {65536, 3, 2, 2, 3},           {99999, 99999, 2, 34465, 34463},
      {99999, 3, 40000, 65535, 40000}, {70000, 70001, 1, 4465, 4465}, {12, 3, 5, 17, 5},
  };
  for (const Case& c : cases) {
    for (bool use_index : {true, false}) {
      char line[64];
      std::snprintf(line, sizeof line, "NIGHT OWL                %05u%05u\r\n", c.total, c.best);
      write("VELTRIX.DAT", std::string("20261201000000\r\n") + line + "BLUE FOX                 0001000002\r\n");
      TallyStore store;
      open_board_tally(use_index, store);
      if (::testing::Test::HasFailure()) return;
      UserName name{};
      std::memset(name.chars, ' ', UserName::kSize);
      std::memcpy(name.chars, "NIGHT OWL", 9);
      tally_session(store, name, static_cast<std::uint16_t>(c.count), TallyHint{});
      char expected[64];
      std::snprintf(expected, sizeof expected, "NIGHT OWL                %05u%05u\r\n", c.new_total, c.new_best);
      EXPECT_EQ(std::string(tally_text(store)).substr(16, 37), expected)
          << c.total << "/" << c.best << " + " << c.count << (use_index ? ", the map" : ", line by line");
    }
  }
}

}  // namespace
}  // namespace veltrix::testing

namespace veltrix::testing {
namespace {

// Every read of the tally, the lines of the run's own kind among them, is the read a
// plain split of the bytes gives, the map's test of a line is the test of that read, and
// the rankings' counts of it are its record's: on lines near that kind, one byte changed,
// cut short, or with other line ends.
// The line tests' vector forms against the plain ones, where the build has them: every
// byte that matters (an LF, a NUL, a digit's neighbours 0x2F and 0x3A, bytes from 0x80) at
// every place of a user line, and lines of random bytes from those.
TEST(TallyLineKernels, AgreeWithThePlainForms) {
  const tally_layout::UserLineText made = tally_layout::make_user_line("NIGHT OWL                ", 123, 45);
  const std::string line(made.chars, tally_layout::kUserLineText);
  ASSERT_TRUE(tally_kernels::counted_plain(line.data()));
  const char odd[] = {'\n',
                      '\0',
                      '/',
                      ':',
                      '0',
                      '9',
                      ' ',
                      '\r',
                      static_cast<char>(0x80),
                      static_cast<char>(0xB0),
                      static_cast<char>(0xFF)};
  std::size_t told_apart = 0;
  const auto agree = [&](const std::string& text) {
    const bool counted = tally_kernels::counted_plain(text.data());
    EXPECT_EQ(tally_kernels::counted(text.data()), counted) << text;
    EXPECT_EQ(tally_kernels::no_break(text.data()), tally_kernels::no_break_plain(text.data())) << text;
    // The plain forms' digit test, a word at a time, against one character at a time.
    const bool digits =
        std::all_of(text.begin() + tally_layout::kTotalOffset, text.begin() + tally_layout::kUserLineText,
                    [](char c) { return c >= '0' && c <= '9'; });
    EXPECT_EQ(tally_layout::ten_digits(text.data() + tally_layout::kTotalOffset), digits) << text;
    told_apart += counted ? 0 : 1;
  };
  for (std::size_t at = 0; at < line.size(); ++at) {
    for (char c : odd) {
      std::string changed = line;
      changed[at] = c;
      agree(changed);
    }
  }
  std::uint32_t seed = 2026;
  for (int round = 0; round < 20000; ++round) {
    std::string text = line;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1664525u + 1013904223u;
      text[(seed >> 8) % text.size()] = odd[(seed >> 20) % std::size(odd)];
    }
    agree(text);
  }
  EXPECT_GT(told_apart, 0u);
  if (!tally_kernels::kVectorForms) GTEST_SKIP() << "this build has only the plain forms";
}

TEST(TallyImageReads, AgreeWithAPlainSplit) {
  const std::string own = "NIGHT OWL                0001200007";
  ASSERT_EQ(own.size(), 35u);
  std::vector<std::string> lines;
  for (const std::string end : {"\r\n", "\n", "\r", "", "\r\r\n", "x\n"}) {
    lines.push_back(own + end);
    for (std::size_t at = 0; at < own.size(); ++at) {
      for (char c : {'\n', '\r', '\0', '\x1a', 'Z', '/', ':', '\xb0', '\xb9'}) {
        std::string changed = own;
        changed[at] = c;
        lines.push_back(changed + end);
      }
    }
    for (std::size_t cut = 0; cut < own.size(); ++cut) lines.push_back(own.substr(0, cut) + end);
  }
  int own_kind = 0;
  for (const std::string& line : lines) {
    for (const std::string after : {"", "\n", "NEXT LINE\r\n"}) {
      TallyImage image;
      load_tally_image(line + after, image);
      {
        Line read;
        const std::size_t end = input_end(image);
        const bool regular =
            read_image_line(image, 0, tally_layout::kReadCapacity, &read) && is_regular_user_line(read);
        EXPECT_EQ(regular_line_size(image.bytes.data(), end), regular ? read.raw_size : 0)
            << "[" << line << after << "]";
        if (end > 0 && read.length >= own.size()) {
          const TallyRecord record = parse_tally_line(read);
          const TallyCounts counts = tally_line_counts(read);
          EXPECT_EQ(counts.total, record.total) << "[" << line << after << "]";
          EXPECT_EQ(counts.best, record.best) << "[" << line << after << "]";
        }
      }
      for (std::size_t capacity : {std::size_t{60}, std::size_t{37}, std::size_t{36}, std::size_t{2}}) {
        Line got, want;
        const std::size_t end = input_end(image);
        const bool read = read_image_line(image, 0, capacity, &got);
        ASSERT_EQ(read, end > 0);
        if (!read) continue;
        ASSERT_TRUE(split_line(image.bytes.data(), image.bytes.data() + end, capacity, &want));
        const std::string shown = "[" + line + after + "] capacity " + std::to_string(capacity);
        EXPECT_EQ(std::string(got.text, got.length), std::string(want.text, want.length)) << shown;
        EXPECT_EQ(got.text, want.text) << shown;
        EXPECT_EQ(got.line_end, want.line_end) << shown;
        EXPECT_EQ(got.raw_size, want.raw_size) << shown;
        own_kind += want.length == 35 && want.line_end;
      }
    }
  }
  EXPECT_GT(own_kind, 100);  // the lines of the run's own kind were among them
}

// Sessions handed to the recorder come back in the order given, each with its own
// payload, whether they wait or are recorded at once, and leave the tally as recording
// each directly does; the users already in the tally that were updated are counted once
// each (by their lines through the map, by name without it), a user the run added never.
TEST_F(Tally, TheRecorderRecordsSessionsInTheirOrderWithTheirPayloads) {
  const std::string tally = "20261201000000\r\n" + user_line("NIGHT OWL", 4, 2) + user_line("BLUE FOX", 1, 1) +
                            user_line("RED KITE", 9, 9);
  const std::pair<const char*, std::uint16_t> sessions[] = {
      {"NIGHT OWL", 2}, {"NEW ONE", 1},    {"NIGHT OWL", 3}, {"NEW ONE", 4},
      {"BLUE FOX", 1},  {"GREY HERON", 5}, {"NIGHT OWL", 1},
  };
  const auto name_of = [](const char* text) {
    UserName name;
    std::memset(name.chars, ' ', UserName::kSize);
    std::memcpy(name.chars, text, std::strlen(text));
    return name;
  };
  for (bool use_index : {true, false}) {
    write("VELTRIX.DAT", tally);
    TallyStore direct;
    open_board_tally(use_index, direct);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(sessions); ++i) {
      const TallyOutcome outcome = tally_session(direct, name_of(sessions[i].first), sessions[i].second);
      expected.push_back(std::to_string(i) + (outcome.kind == TallyOutcome::created ? " created " : " updated ") +
                         std::string(outcome.name, UserName::kSize) + std::to_string(outcome.count));
    }
    for (bool wait : {true, false}) {
      TallyStore store;
      open_board_tally(use_index, store);
      UpdatedUsers updated(store);
      std::vector<std::string> got;
      const auto recorded = [&](const TallyOutcome& outcome, const std::size_t& payload) {
        got.push_back(std::to_string(payload) +
                      (outcome.kind == TallyOutcome::created ? " created " : " updated ") +
                      std::string(outcome.name, UserName::kSize) + std::to_string(outcome.count));
        updated.note(store, outcome);
      };
      TallyRecorder<std::size_t> recorder(store, wait);
      for (std::size_t i = 0; i < std::size(sessions); ++i) {
        recorder.expect(name_of(sessions[i].first));
        recorder.session(name_of(sessions[i].first), sessions[i].second, i, recorded);
        EXPECT_EQ(recorder.last_waiting() != nullptr, wait) << i;
      }
      recorder.finish(recorded);
      EXPECT_EQ(recorder.last_waiting(), nullptr);
      EXPECT_EQ(got, expected) << use_index << wait;
      EXPECT_EQ(tally_text(store), tally_text(direct)) << use_index << wait;
      EXPECT_EQ(updated.count(), 2u) << use_index << wait;  // NIGHT OWL and BLUE FOX
    }
  }
}
}  // namespace
}  // namespace veltrix::testing
