// VELTRIX.INI: five reads by position, and how longer lines shift the fields.
#include "settings/settings.h"
#include "base/files.h"
#include "board_fixture.h"

namespace veltrix::testing {
namespace {

class SettingsFile : public Board {
 protected:
  SettingsResult read_from(const std::string& bytes) {
    write("VELTRIX.INI", bytes);
    TextReader reader(open_for_reading(path("VELTRIX.INI")), 4096);
    return read_settings(reader, settings);
  }
  Settings settings;
};

TEST_F(SettingsFile, FieldsAreTakenAsRead) {
  ASSERT_EQ(read_from("Title one\r\n\r\nN\r\n1000\r\n10\r\nsixth line\r\n"), SettingsResult::read);
  EXPECT_EQ(settings.title_1.view(), "Title one\n");
  EXPECT_EQ(settings.title_2.view(), "\n");
  EXPECT_EQ(settings.local_flag.view(), "N\n");
  EXPECT_EQ(settings.bracket_limit.view(), "1000\n");
  EXPECT_EQ(settings.bracket_limit_number, 1000);
  EXPECT_EQ(settings.rank_rows, 10);
}

TEST_F(SettingsFile, RankRowsTable) {
  const struct {
    std::string fifth_line;
    unsigned rank_rows;
  } cases[] = {
      {"10", 10}, {"0", 0},      {"99", 99}, {"100", 99}, {"150", 99},  {"-1", 99},    {" 12", 12},
      {"+7", 7},  {"12abc", 12}, {"abc", 0}, {"", 0},     {"65536", 0}, {"65600", 64}, {"\t8", 8},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(read_from("a\r\nb\r\nY\r\n1000\r\n" + c.fifth_line + "\r\n"), SettingsResult::read);
    EXPECT_EQ(settings.rank_rows, c.rank_rows) << "fifth line '" << c.fifth_line << "'";
  }
  // The last line needs no line end.
  ASSERT_EQ(read_from("a\r\nb\r\nY\r\n1000\r\n42"), SettingsResult::read);
  EXPECT_EQ(settings.rank_rows, 42);
}

TEST_F(SettingsFile, TooFewLinesIsAnError) {
  EXPECT_EQ(read_from(""), SettingsResult::line_missing);
  EXPECT_EQ(read_from("a\r\nb\r\nY\r\n1000\r\n"), SettingsResult::line_missing);
  EXPECT_EQ(read_from("a\r\nb\r\nY\r\n1000\r\n\x1a"
                      "10\r\n"),
            SettingsResult::line_missing);
}

TEST_F(SettingsFile, LongLinesShiftTheFieldsBelowThem) {
  const std::string title_69(69, 'T'), title_70(70, 'T');
  ASSERT_EQ(read_from(title_69 + "\r\nb\r\nY\r\n1000\r\n10\r\n"), SettingsResult::read);
  EXPECT_EQ(settings.title_1.view(), title_69 + "\n");

  // 70 characters fill the read; the line end left over is the second title. The
  // bracket limit then holds no number, which fails the settings: a limit of 0 would
  // count no session.
  ASSERT_EQ(read_from(title_70 + "\r\nsecond\r\nY\r\n1000\r\n10\r\n"), SettingsResult::no_bracket_number);
  EXPECT_EQ(settings.title_1.view(), title_70);
  EXPECT_EQ(settings.title_2.view(), "\n");
  EXPECT_EQ(settings.local_flag.view(), "seco");
  EXPECT_EQ(settings.bracket_limit.view(), "nd\n");
  EXPECT_EQ(settings.rank_rows, 0);  // "Y" is no number
  // So four lines now make five reads, and three lines too few.
  ASSERT_EQ(read_from(title_70 + "\r\nb\r\n12\r\n1000\r\n"), SettingsResult::read);
  EXPECT_EQ(settings.bracket_limit_number, 12);
  EXPECT_EQ(settings.rank_rows, 99);
  EXPECT_EQ(read_from(title_70 + "\r\nb\r\nY\r\n"), SettingsResult::line_missing);

  // A third line of four characters: its line end becomes the bracket limit, no number.
  ASSERT_EQ(read_from("a\r\nb\r\nNNNN\r\n1000\r\n10\r\n"), SettingsResult::no_bracket_number);
  EXPECT_EQ(settings.bracket_limit.view(), "\n");
  EXPECT_EQ(settings.rank_rows, 99);  // the fourth line, 1000, read as the fifth

  // A fourth line of five characters: its line end becomes the rank rows.
  ASSERT_EQ(read_from("a\r\nb\r\nY\r\n10000\r\n10\r\n"), SettingsResult::read);
  EXPECT_EQ(settings.bracket_limit.view(), "10000");
  EXPECT_EQ(settings.rank_rows, 0);
}

// A bracket limit fails the settings only where no digit stands where its number would
// begin; any digit there reads as before, however odd the rest.
TEST_F(SettingsFile, ABracketLimitWithoutANumberFailsTheSettings) {
  const struct {
    std::string fourth_line;
    SettingsResult result;
    unsigned limit;
  } cases[] = {
      {"1000", SettingsResult::read, 1000},
      {"0", SettingsResult::read, 0},
      {"1,00", SettingsResult::read, 1},
      {" \t12", SettingsResult::read, 12},
      {"-1", SettingsResult::read, 65535},
      {"+5x", SettingsResult::read, 5},
      {"Y", SettingsResult::no_bracket_number, 0},
      {"", SettingsResult::no_bracket_number, 0},
      {"  ", SettingsResult::no_bracket_number, 0},
      {"-", SettingsResult::no_bracket_number, 0},
      {"+ 5", SettingsResult::no_bracket_number, 0},
      {"x1", SettingsResult::no_bracket_number, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("fourth line '" + c.fourth_line + "'");
    ASSERT_EQ(read_from("a\r\nb\r\nY\r\n" + c.fourth_line + "\r\n10\r\n"), c.result);
    EXPECT_EQ(settings.bracket_limit_number, c.limit);
    EXPECT_EQ(settings.rank_rows, 10);
  }
}

// A current editor's byte-order mark is skipped before the first read, and nothing else:
// a title of 69 characters still fits, and a mark further on is text.
TEST_F(SettingsFile, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string mark = "\xEF\xBB\xBF", title_69(69, 'T');
  ASSERT_EQ(read_from(mark + title_69 + "\r\nb\r\nY\r\n1000\r\n10\r\n"), SettingsResult::read);
  EXPECT_EQ(settings.title_1.view(), title_69 + "\n");
  EXPECT_EQ(settings.bracket_limit_number, 1000);
  EXPECT_EQ(settings.rank_rows, 10);
  ASSERT_EQ(read_from("\r\n" + mark + "b\r\nY\r\n1000\r\n10\r\n"), SettingsResult::read);
  EXPECT_EQ(settings.title_2.view(), mark + "b\n");
  // Half a mark is text too; a mark alone is an empty file.
  ASSERT_EQ(read_from("\xEF\xBB"
                      "a\r\nb\r\nY\r\n1000\r\n10\r\n"),
            SettingsResult::read);
  EXPECT_EQ(settings.title_1.view(),
            "\xEF\xBB"
            "a\n");
  EXPECT_EQ(read_from(mark), SettingsResult::line_missing);
}

TEST_F(SettingsFile, NulCutsTheTextShort) {
  ASSERT_EQ(read_from(std::string("\0title\r\nab\0c\r\nY\r\n1000\r\n10\r\n", 27)), SettingsResult::read);
  EXPECT_EQ(settings.title_1.view(), "");
  EXPECT_EQ(settings.title_2.view(), "ab");
}

}  // namespace
}  // namespace veltrix::testing
