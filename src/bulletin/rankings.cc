#include "bulletin/rankings.h"

#include <cstring>

#include "tally/user_line.h"
#include "text/number.h"

namespace veltrix {

void insert_ranked(RankTable& table, std::uint16_t rank_rows, const char* user,
                   std::uint16_t value) {
  // Counts never rise down the table: when the last slot's count is not smaller, no
  // slot's is, and the value stays out. Most lines of a large tally end here.
  if (rank_rows == 0 || table.slots[rank_rows - 1].messages >= value) return;
  for (std::uint16_t i = 0; i < rank_rows; ++i) {
    if (table.slots[i].messages >= value) continue;
    for (std::uint16_t j = rank_rows - 1; j > i; --j) table.slots[j] = table.slots[j - 1];
    std::memcpy(table.slots[i].user, user, sizeof table.slots[i].user);
    table.slots[i].messages = value;
    return;
  }
}

namespace {

using tally_layout::best_key;
using tally_layout::total_key;

// The key of the smallest count that can still enter the first `rank_rows` slots of
// `table`, less one: a line whose key is not above it stays out. All ones when no count
// can enter.
std::uint64_t entry_bar(const RankTable& table, std::uint16_t rank_rows) {
  if (rank_rows == 0) return ~std::uint64_t{0};
  return __builtin_bswap64(five_digit_values(table.slots[rank_rows - 1].messages) | kFiveZeros) >> 24;
}

}  // namespace

Rankings build_rankings(const TallyStore& tally, std::uint16_t rank_rows,
                        const LeftOutNames* left_out) {
  Rankings rankings{};
  TallyLines lines;
  Line line;
  if (tally.index.regular) {
    // A regular tally: every line is 35 characters with digits in its counts' columns, so
    // each count's five characters, read as a word, order as the counts do. A line whose
    // two counts are not above the last slots' is passed by on that test alone; a count
    // of 65536 or more (a best may be) is ranked by its low 16 bits, never above what it
    // writes, so the test lets through every line insert_ranked would take. Reading
    // both counts and offering each to its table took about 80 instructions a line at
    // 200k users; this test about 15 (cachegrind).
    using tally_layout::kTotalOffset;
    using tally_layout::kUserLineText;
    const char* const bytes = tally.image.bytes.data();
    const std::size_t end = tally.image.bytes.size();
    std::uint64_t total_bar = entry_bar(rankings.most_sent, rank_rows);
    std::uint64_t best_bar = entry_bar(rankings.best_session, rank_rows);
    for (std::size_t at = tally.index.first_line; at < end;) {
      const char* text = bytes + at;
      const char* digits = text + kTotalOffset;
      if ((total_key(digits) > total_bar || best_key(digits) > best_bar) &&
          (left_out == nullptr || !is_left_out(*left_out, text))) {
        const tally_layout::LineCounts counts = tally_layout::read_ten_digits(digits);
        insert_ranked(rankings.most_sent, rank_rows, text, static_cast<std::uint16_t>(counts.total));
        insert_ranked(rankings.best_session, rank_rows, text, static_cast<std::uint16_t>(counts.best));
        total_bar = entry_bar(rankings.most_sent, rank_rows);
        best_bar = entry_bar(rankings.best_session, rank_rows);
      }
      at += kUserLineText + (text[kUserLineText] == '\r' ? 2 : 1);  // CR LF, or a lone LF
    }
    return rankings;
  }
  if (tally.index.usable) {
    // A tally with lines of other kinds among those the run writes: each line of the run's
    // kind is told so at once and ranked from its digits, any other read split as the
    // line-by-line reading splits it. At 200k users with one line edited by hand, reading
    // every line through the general split cost the run about 8 ms.
    using tally_layout::kReadCapacity;
    using tally_layout::kTotalOffset;
    using tally_layout::kUserLineText;
    const char* const bytes = tally.image.bytes.data();
    const std::size_t end = input_end(tally.image);
    for (std::size_t at = tally.index.first_line; at < end;) {
      const std::size_t size = regular_line_size(bytes + at, end - at);
      if (size != 0 && left_out != nullptr && is_left_out(*left_out, bytes + at)) {
        at += size;
        continue;
      }
      if (size != 0) {
        const tally_layout::LineCounts counts = tally_layout::read_ten_digits(bytes + at + kTotalOffset);
        insert_ranked(rankings.most_sent, rank_rows, bytes + at, static_cast<std::uint16_t>(counts.total));
        insert_ranked(rankings.best_session, rank_rows, bytes + at, static_cast<std::uint16_t>(counts.best));
        at += size;
        continue;
      }
      read_image_line(tally.image, at, kReadCapacity, &line);
      at += line.raw_size;
      if (line.length < kUserLineText) continue;
      if (left_out != nullptr && is_left_out(*left_out, line.text)) continue;
      const TallyCounts counts = tally_line_counts(line);
      insert_ranked(rankings.most_sent, rank_rows, line.text, counts.total);
      insert_ranked(rankings.best_session, rank_rows, line.text, counts.best);
    }
    return rankings;
  }
  while (next_user_line(tally, lines, &line)) {
    if (line.length < tally_layout::kUserLineText) continue;
    if (left_out != nullptr && is_left_out(*left_out, line.text)) continue;
    // The name is the line's first 25 characters.
    const TallyCounts counts = tally_line_counts(line);
    insert_ranked(rankings.most_sent, rank_rows, line.text, counts.total);
    insert_ranked(rankings.best_session, rank_rows, line.text, counts.best);
  }
  return rankings;
}

}  // namespace veltrix
