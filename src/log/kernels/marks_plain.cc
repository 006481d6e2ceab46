// Marking byte by byte: each byte looked up in the table of first bytes, then the
// phrase's byte kPairGap on compared. The reference the vector markings are tested
// against, and the only marking on a processor without them.
#include "log/kernels/entries.h"

namespace veltrix::kernels {

bool mark_plain(const char* p, std::size_t blocks, const MarkWords& out) {
  std::uint64_t any_nul = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += kMarkBlock) {
    std::uint64_t marks = 0, feeds = 0, nuls = 0;
    for (std::size_t i = 0; i < kMarkBlock; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      feeds |= std::uint64_t{c == '\n'} << i;
      nuls |= std::uint64_t{c == 0} << i;
      const int k = log_phrases::phrase_of_first_byte(p[i]);
      if (k >= 0 && p[i + kPairGap] == log_phrases::kAll[static_cast<std::size_t>(k)][kPairGap]) {
        marks |= std::uint64_t{1} << i;
      }
    }
    out.phrases[b] = marks;
    out.line_feeds[b] = feeds;
    out.nuls[b] = nuls;
    any_nul |= nuls;
  }
  return any_nul != 0;
}

}  // namespace veltrix::kernels
