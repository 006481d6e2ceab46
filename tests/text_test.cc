// The DOS text layer: line reads, block boundaries, byte 26, NUL, numbers, writing.
#include <fcntl.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/big_bytes.h"
#include "base/board_dir.h"
#include "base/files.h"
#include "base/huge_pages.h"
#include "board_fixture.h"
#include "contains_cases.h"
#include "text/cp437.h"
#include "text/line.h"
#include "text/number.h"
#include "text/phrase.h"
#include "text/text_mode.h"
#include "text/text_reader.h"

namespace veltrix::testing {
namespace {

// What successive reads of one capacity give: each text, with "\n" for a line end.
std::vector<std::string> reads_of(const std::string& bytes, std::size_t capacity,
                                  std::vector<std::size_t>* raw_sizes = nullptr) {
  std::vector<std::string> texts;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  Line line;
  while (split_line(p, end, capacity, &line)) {
    texts.push_back(std::string(line.text, line.length) + (line.line_end ? "\n" : ""));
    if (raw_sizes) raw_sizes->push_back(line.raw_size);
    p += line.raw_size;
  }
  return texts;
}

struct SplitCase {
  const char* what;
  std::string bytes;
  std::size_t capacity;
  std::vector<std::string> texts;
};

TEST(SplitLine, LineEndsCapacitiesAndNul) {
  const SplitCase cases[] = {
      {"CR LF is one line end", "ab\r\ncd\r\n", 10, {"ab\n", "cd\n"}},
      {"a lone LF ends a line", "ab\ncd", 10, {"ab\n", "cd"}},
      {"a lone CR is a character", "a\rb\r\n", 10, {"a\rb\n"}},
      {"CR before CR LF", "\r\r\n", 10, {"\r\n"}},
      {"CR at the very end is kept", "ab\r", 10, {"ab\r"}},
      {"empty lines", "\r\n\n", 10, {"\n", "\n"}},
      {"capacity 5 takes four characters", "abcdefghij\r\n", 5, {"abcd", "efgh", "ij\n"}},
      {"a line end in the last place fits", "abc\r\n", 5, {"abc\n"}},
      {"a lone LF in the last place fits", "abc\n", 5, {"abc\n"}},
      {"a line end one place late is the next read", "abcd\r\n", 5, {"abcd", "\n"}},
      {"a lone LF one place late", "abcd\nx", 5, {"abcd", "\n", "x"}},
      {"a CR at the capacity without LF", "abc\rx", 5, {"abc\r", "x"}},
      {"NUL ends the text, the read goes on to the line end", std::string("ab\0cd\r\nef", 9), 10, {"ab", "ef"}},
      {"NUL first gives an empty text", std::string("\0abc\r\n", 6), 10, {""}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(reads_of(c.bytes, c.capacity), c.texts) << c.what;
  }
}

TEST(SplitLine, RawSizesCountBytesOnDisk) {
  std::vector<std::size_t> sizes;
  reads_of("ab\r\ncd\nabcdefg", 5, &sizes);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 3, 4, 3}));
}

class TextFile : public Board {
 protected:
  std::vector<std::string> read_all(const std::string& bytes, std::size_t capacity, std::size_t buffer_size) {
    write("f", bytes);
    TextReader reader(open_for_reading(path("f")), buffer_size);
    std::vector<std::string> texts;
    Line line;
    while (reader.read_line(capacity, &line)) {
      texts.push_back(std::string(line.text, line.length) + (line.line_end ? "\n" : ""));
    }
    return texts;
  }
};

TEST_F(TextFile, ReadsAcrossBlocksLikeOneBuffer) {
  // Lines of every length around the capacity, CR LF pairs falling across the block
  // boundaries of a small buffer.
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += std::string(static_cast<std::size_t>(i % 23), 'a' + i % 26);
    bytes += i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r";
  }
  EXPECT_EQ(read_all(bytes, 9, 17), reads_of(bytes, 9));
}

TEST_F(TextFile, ByteTwentySixEndsTheInput) {
  EXPECT_EQ(read_all("ab\r\ncd\x1a"
                     "ef\r\n",
                     10, 64),
            (std::vector<std::string>{"ab\n", "cd"}));
  EXPECT_EQ(read_all("\x1a"
                     "ab\r\n",
                     10, 64),
            std::vector<std::string>{});
  // A mark that arrives in a later block.
  EXPECT_EQ(read_all("abcdefgh\r\nij\x1akl", 5, 6), (std::vector<std::string>{"abcd", "efgh", "\n", "ij"}));
}

TEST_F(TextFile, AFileThatGrowsAfterOpeningIsReadWhole) {
  // The buffer is fitted to the file's size when it is opened; what the board appends
  // meanwhile is still read.
  write("f", "ab\r\n");
  TextReader reader(open_for_reading(path("f")), 1 << 20);
  std::string more;
  for (int i = 0; i < 2000; ++i) more += "line " + std::to_string(i) + "\r\n";
  write("f", "ab\r\n" + more);
  std::vector<std::string> texts;
  Line line;
  while (reader.read_line(85, &line)) texts.push_back(std::string(line.text, line.length));
  ASSERT_EQ(texts.size(), 2001u);
  EXPECT_EQ(texts.front(), "ab");
  EXPECT_EQ(texts.back(), "line 1999");
}

TEST_F(TextFile, DirectoriesNeverOpen) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  EXPECT_FALSE(open_for_reading(path("d")).is_open());
  BoardDir board;
  ASSERT_TRUE(open_board_dir(dir, board));
  OpenFailure failure;
  for (OpenMode mode : {OpenMode::read, OpenMode::write, OpenMode::append, OpenMode::update}) {
    EXPECT_FALSE(open_board_file(board, "d", mode, &failure).is_open());
    EXPECT_EQ(failure.error, EISDIR);
  }
  EXPECT_FALSE(open_board_file(board, "absent", OpenMode::update, &failure).is_open());
  EXPECT_EQ(failure.error, ENOENT);
}

// A directory reached with no symbolic link on the way: the kernel's openat2 and the
// walk of a kernel without it agree, part by part.
TEST_F(TextFile, DirectoriesAreReachedWithoutLinks) {
  for (const char* sub : {"a", "a/b", "real"}) ASSERT_EQ(mkdir(path(sub).c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", path("link").c_str()), 0);
  ASSERT_EQ(symlink("a", path("a/b/up").c_str()), 0);
  write("a/file", "");
  BoardDir board;
  ASSERT_TRUE(open_board_dir(dir, board));
  const struct {
    std::string path;
    int error;  // 0: opened
  } cases[] = {{".", 0},
               {"a", 0},
               {"a/b", 0},
               {"a//b/", 0},
               {"a/b/../..", 0},
               {dir + "/a/b", 0},
               {"/", 0},
               {"link", ELOOP},
               {"a/b/up", ELOOP},
               {"a/b/up/b", ELOOP},
               {"a/file", ENOTDIR},
               {"absent", ENOENT},
               {dir + "/link/x", ELOOP}};
  for (const auto& c : cases) {
#if defined(VELTRIX_TESTS_EMULATED)
    // The emulator looks an absolute path up in the target's library tree first, and "/"
    // is that tree's root: only the relative paths say what the program does there.
    if (c.path.starts_with('/')) continue;
#endif
    for (const bool walk : {false, true}) {
      errno = 0;
      const FileHandle opened = open_dir_without_links(board.dir.get(), c.path, walk);
      EXPECT_EQ(opened.is_open() ? 0 : errno, c.error) << c.path << (walk ? " walked" : "");
    }
  }
}

// In a directory others can write, the running user's own link is followed once, into a
// directory only that user or root can write, and never through another link.
TEST_F(TextFile, TheRunningUsersLinksInASharedDirectory) {
  ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
  for (const char* sub : {"mine", "open"}) ASSERT_EQ(mkdir(path(sub).c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("open").c_str(), 0777), 0);
  ASSERT_EQ(symlink("mine", path("via").c_str()), 0);
  write("mine/f", "mine");
  write("open/f", "open");
  const struct {
    const char* target;
    Refusal refusal;
    int error;
  } cases[] = {
      {"mine/f", Refusal::none, 0},
      {"mine/absent", Refusal::none, ENOENT},
      {"open/f", Refusal::shared_target, EPERM},
      {"f", Refusal::shared_target, EPERM},  // the shared board directory itself
      {"via/f", Refusal::linked_target, ELOOP},
      {"mine/../via/f", Refusal::linked_target, ELOOP},
      {"mine/..", Refusal::none, EISDIR},
  };
  BoardDir board;
  ASSERT_TRUE(open_board_dir(dir, board));
  ASSERT_TRUE(board.shared);
  write("f", "");
  for (const auto& c : cases) {
    std::remove(path("VELTRIX.BBS").c_str());
    ASSERT_EQ(symlink(c.target, path("VELTRIX.BBS").c_str()), 0);
    OpenFailure failure;
    const FileHandle file = open_board_file(board, "VELTRIX.BBS", OpenMode::update, &failure);
    EXPECT_EQ(file.is_open(), c.error == 0) << c.target;
    EXPECT_EQ(failure.refusal, c.refusal) << c.target;
    EXPECT_EQ(failure.error, c.error) << c.target;
  }
  // A new file made through the link, where it points.
  std::remove(path("VELTRIX.BBS").c_str());
  ASSERT_EQ(symlink("mine/new", path("VELTRIX.BBS").c_str()), 0);
  OpenFailure failure;
  EXPECT_TRUE(open_board_file(board, "VELTRIX.BBS", OpenMode::write, &failure).is_open());
  EXPECT_TRUE(exists("mine/new"));
}

// Big buffers start on a huge page and are whole; small ones come from the heap. A map
// grown by doubling keeps what it held.
TEST(BigBuffer, StartsOnAHugePageAndHoldsItsBytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  for (std::size_t size : {std::size_t{16}, kHuge - 1, kHuge, kHuge + 4096, 5 * kHuge + 37}) {
    auto* p = static_cast<unsigned char*>(take_big_buffer(size));
    ASSERT_NE(p, nullptr) << size;
    if (size >= kHuge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u) << size;
    }
    std::memset(p, 0xA5, size);
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[size - 1], 0xA5);
    release_big_buffer(p, size);
  }
  std::vector<std::uint64_t, BigBufferAllocator<std::uint64_t>> map(16, 7);
  for (std::size_t n = 16; n < (std::size_t{1} << 20); n *= 2) {
    auto old = std::move(map);
    map.assign(2 * old.size(), 0);
    std::copy(old.begin(), old.end(), map.begin());
  }
  EXPECT_EQ(map.size(), std::size_t{1} << 20);
  EXPECT_EQ(map[15], 7u);
  EXPECT_EQ(map[16], 0u);
}

// Growing from operator new's memory to a mapped buffer, and a mapped one moved to a
// larger one, keeps every byte in its place; a replace moves those after it.
TEST(BigBytes, GrowsAcrossHugePagesAndKeepsItsBytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  std::string expected;
  BigBytes bytes;
  for (std::size_t i = 0; expected.size() < 5 * kHuge; ++i) {
    const std::string piece = std::to_string(i) + (i % 7 == 0 ? "\n" : ",");
    bytes.append(piece);
    expected += piece;
  }
  ASSERT_TRUE(bytes.reserve(bytes.capacity() + 3 * kHuge));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % kHuge, 0u);
  EXPECT_EQ(std::string_view(bytes), expected);
  const std::size_t at = 3 * kHuge - 2;
  bytes.replace(at, 5, "--");
  expected.replace(at, 5, "--");
  bytes.replace(10, 1, "0123456789");
  expected.replace(10, 1, "0123456789");
  EXPECT_EQ(std::string_view(bytes), expected);
  EXPECT_EQ(bytes.find('-', 11), expected.find('-', 11));
  BigBytes moved = std::move(bytes);
  moved.pop_back();
  EXPECT_EQ(moved.size(), expected.size() - 1);
  EXPECT_TRUE(bytes.empty());
}

TEST(TextMode, LineEndsBecomeCrLf) {
  std::string out = "x";
  append_text_mode(out, "a\nb\r\xcd");
  append_text_mode(out, "\n\n");
  EXPECT_EQ(out, "xa\r\nb\r\xcd\r\n\r\n");
}

// The C library's own code page 437, byte by byte: the table the preview is checked against.
std::string system_cp437(unsigned char byte) {
  iconv_t convert = iconv_open("UTF-8", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) return "(no CP437 in this C library)";
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(convert, &in_at, &in_left, &out_at, &out_left);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1)) return "(not converted)";
  return std::string(out, static_cast<std::size_t>(out_at - out));
}

#if defined(VELTRIX_TESTS_EMULATED)
// The same table from the host's iconv program, all 256 bytes at once, split into their
// characters: for an emulated test whose target's C library came without its conversion
// modules (the kernel runs the host's programs for it as for any other). Empty when the
// program cannot be run.
std::vector<std::string> host_cp437_table() {
  int to_iconv[2], from_iconv[2];
  if (pipe(to_iconv) != 0 || pipe(from_iconv) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(to_iconv[0], STDIN_FILENO) < 0 || dup2(from_iconv[1], STDOUT_FILENO) < 0) _exit(126);
    close(to_iconv[1]);
    close(from_iconv[0]);
    execlp("iconv", "iconv", "-f", "CP437", "-t", "UTF-8", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_iconv[0]);
  close(from_iconv[1]);
  char bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  const bool written = write_all(to_iconv[1], bytes, sizeof bytes);
  close(to_iconv[1]);
  const std::string utf8 = drain(from_iconv[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> table;
  for (std::size_t at = 0; at < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    table.push_back(utf8.substr(at, size));
    at += size;
  }
  return table;
}
#endif

TEST(Cp437, EveryByteAsTheSystemTableHasItAndCrLfAsLf) {
  std::vector<std::string> table;
  iconv_t convert = iconv_open("UTF-8", "CP437");
  if (convert != reinterpret_cast<iconv_t>(-1)) {
    iconv_close(convert);
    for (unsigned byte = 0; byte < 256; ++byte) table.push_back(system_cp437(static_cast<unsigned char>(byte)));
  } else {
#if defined(VELTRIX_TESTS_EMULATED)
    table = host_cp437_table();
    if (table.empty()) GTEST_SKIP() << "no CP437 in the target's C library, and no iconv program to run";
#endif
  }
  ASSERT_EQ(table.size(), 256u) << "no CP437 in this C library";
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::string out;
    append_cp437_as_utf8(out, std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(out, table[byte]) << "byte " << byte;
  }
  std::string out = "x";
  append_cp437_as_utf8(out, "\xc9\xcd\r\n\x1b[1;33m\r\rA\n\r");
  EXPECT_EQ(out, "x\u2554\u2550\n\x1b[1;33m\r\rA\n\r");
}

TEST(Cp437, QuotedForOneReportLine) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"NIGHT OWL", "\"NIGHT OWL\""},   {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},   {std::string("x\0\t\r\x1a\x7f", 6), "\"x\\x00\\x09\\x0D\\x1A\\x7F\""},
      {"\x8e\xc4", "\"\u00c4\u2500\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.text);
    EXPECT_EQ(out, c.quoted);
  }
}

TEST(ReadNumber, SkipsBlanksTakesSignWraps) {
  struct Case {
    std::string text;
    std::int32_t value;
  } cases[] = {
      {"123", 123},
      {"  \t42x", 42},
      {"+7", 7},
      {"-1", -1},
      {"abc", 0},
      {"", 0},
      {"\n5", 0},
      {"- 5", 0},
      {"00012", 12},
      {"4294967297", 1},
      {"2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_number(c.text.data(), c.text.data() + c.text.size()), c.value) << c.text;
  }
}

TEST(Contains, IsExactAndCaseSensitiveFromAnyAnchor) {
  for (const ContainsCase& c : kContainsCases) {
    EXPECT_EQ(contains(c.text.data(), c.text.size(), c.phrase, c.anchor), c.found)
        << c.text << " / " << c.phrase << " @" << c.anchor;
  }
}

}  // namespace
}  // namespace veltrix::testing
