// Journals as earlier versions of the program wrote them (the first form, its checksum
// FNV-1a over the bytes one at a time; the second, FNV-1a over little-endian words in
// four lanes), each checksum put together plainly here: a complete one is still
// restored, one whose checksum does not agree is taken for incomplete and discarded. The
// journals this program writes are tested by the crash and fault tests, which kill and
// fail its runs.
#include <cstdint>

#include "board_fixture.h"
#include "commit/journal.h"
#include "text/board_dir.h"

namespace veltrix::testing {
namespace {

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A journal of the given form (1 or 2) for one file: its name, old length and one old
// range.
std::string journal_of_form(int form, const std::string& name, std::uint64_t old_size,
                            std::uint64_t offset, const std::string& old_bytes) {
  constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
  std::string out = form == 1 ? "VXJ1" : "VXJ2";
  put_u64(out, 1);
  put_u64(out, name.size());
  out += name;
  put_u64(out, old_size);
  put_u64(out, 1);
  put_u64(out, offset);
  put_u64(out, old_bytes.size());
  out += old_bytes;
  std::uint64_t h = kBasis;
  if (form == 1) {
    for (unsigned char c : out) h = (h ^ c) * kPrime;
  } else {
    std::uint64_t lanes[4] = {kBasis, kBasis ^ 1, kBasis ^ 2, kBasis ^ 3};
    std::size_t at = 0;
    for (; out.size() - at >= 32; at += 32) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) {
          word |= std::uint64_t{static_cast<unsigned char>(out[at + 8 * lane + i])} << (8 * i);
        }
        lanes[lane] = (lanes[lane] ^ word) * kPrime;
      }
    }
    for (; at < out.size(); ++at) lanes[0] = (lanes[0] ^ static_cast<unsigned char>(out[at])) * kPrime;
    h = kBasis ^ out.size();
    for (std::uint64_t lane : lanes) {
      h = (h ^ lane) * kPrime;
      h ^= h >> 29;
    }
  }
  out += "VXJE";
  put_u64(out, h);
  return out;
}

TEST_F(Board, JournalsOfEarlierFormsAreStillRestored) {
  const std::string before = "19940212183005\r\nOWL                      0000300003\r\n";
  const std::string after = "19940213183005\r\nOWL                      0000500003\r\nHAWK";
  for (int form : {1, 2}) {
    // 48 old bytes: the second form's lanes and the bytes after its last 32 both count.
    const std::string journal = journal_of_form(form, "VELTRIX.DAT", before.size(), 0, before.substr(0, 48));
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
      EXPECT_EQ(recover_journal(board, &failure), c.result) << "form " << form << ", " << c.what;
      EXPECT_EQ(read("VELTRIX.DAT"), c.tally_after) << "form " << form << ", " << c.what;
      EXPECT_FALSE(exists("VELTRIX.JNL")) << "form " << form << ", " << c.what;
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
