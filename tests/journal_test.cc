// Journals as an earlier version of the program wrote them (the first form, its
// checksum FNV-1a over the bytes one at a time): a complete one is still restored, one
// whose checksum does not agree is taken for incomplete and discarded. The journals this
// program writes are tested by the crash and fault tests, which kill and fail its runs.
#include <cstdint>

#include "board_fixture.h"
#include "commit/journal.h"
#include "text/board_dir.h"

namespace veltrix::testing {
namespace {

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A journal of the first form for one file: its name, old length and one old range.
std::string first_form_journal(const std::string& name, std::uint64_t old_size,
                               std::uint64_t offset, const std::string& old_bytes) {
  std::string out = "VXJ1";
  put_u64(out, 1);
  put_u64(out, name.size());
  out += name;
  put_u64(out, old_size);
  put_u64(out, 1);
  put_u64(out, offset);
  put_u64(out, old_bytes.size());
  out += old_bytes;
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : out) h = (h ^ c) * 0x100000001b3ull;
  out += "VXJE";
  put_u64(out, h);
  return out;
}

TEST_F(Board, AJournalOfTheFirstFormIsStillRestored) {
  const std::string before = "19940212183005\r\nOWL                      0000300003\r\n";
  const std::string after = "19940213183005\r\nOWL                      0000500003\r\nHAWK";
  const std::string journal = first_form_journal("VELTRIX.DAT", before.size(), 0, before.substr(0, 48));
  const struct {
    const char* what;
    std::string journal;
    RecoveryResult result;
    std::string tally_after;
  } cases[] = {
      {"complete", journal, RecoveryResult::restored, before},
      {"its checksum off by one bit", journal.substr(0, journal.size() - 1) + static_cast<char>(journal.back() ^ 1),
       RecoveryResult::discarded, after},
      {"cut short", journal.substr(0, journal.size() - 3), RecoveryResult::discarded, after},
  };
  for (const auto& c : cases) {
    fresh();
    write("VELTRIX.DAT", after);
    write("VELTRIX.JNL", c.journal);
    BoardDir board;
    ASSERT_TRUE(open_board_dir(dir, board));
    JournalFailure failure;
    EXPECT_EQ(recover_journal(board, &failure), c.result) << c.what;
    EXPECT_EQ(read("VELTRIX.DAT"), c.tally_after) << c.what;
    EXPECT_FALSE(exists("VELTRIX.JNL")) << c.what;
  }
}

}  // namespace
}  // namespace veltrix::testing
