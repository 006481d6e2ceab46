// The tally's user lines as candidates for the rankings, walked in the quickest way the
// tally's shape allows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tally/tally.h"
#include "tally/user_line.h"
#include "text/number.h"

namespace veltrix {

// The counts a line must pass to be worth offering: the rankings' last slots.
struct CandidateBars {
  std::uint16_t total = 0;  // a line is offered when its total is above this,
  std::uint16_t best = 0;   // or its best above this
  bool closed = false;      // no line can enter any more: none need be offered
};

// Offers the user lines of the tally, in file order, to
// `offer(const char* name, std::uint16_t total, std::uint16_t best)`, which returns the
// bars from then on. `name` is the line's first 25 characters; each count is read in 16
// bits (a count of 65536 or more by its low 16 bits). Lines shorter than a whole user
// line hold no whole name and counts, and are never offered. A line whose two counts are
// not above the bars may be passed by unoffered; any other line is offered.
template <class Offer>
void offer_rank_candidates(const TallyStore& store, CandidateBars bars, Offer&& offer);

namespace tally_candidates {

// The bar as a key of five digits (total_key, best_key): a line whose key is not above it
// stays out. All ones when no line can enter.
inline std::uint64_t bar_key(std::uint16_t count, bool closed) {
  if (closed) return ~std::uint64_t{0};
  return __builtin_bswap64(five_digit_values(count) | kFiveZeros) >> 24;
}

}  // namespace tally_candidates

template <class Offer>
void offer_rank_candidates(const TallyStore& store, CandidateBars bars, Offer&& offer) {
  using tally_candidates::bar_key;
  using tally_layout::kReadCapacity;
  using tally_layout::kTotalOffset;
  using tally_layout::kUserLineText;
  const char* const bytes = store.image.bytes.data();
  if (store.index.regular) {
    // A regular tally: every line is 35 characters with digits in its counts' columns, so
    // each count's five characters, read as a word, order as the counts do, and a line
    // whose two counts are not above the bars is passed by on that test alone. A count of
    // 65536 or more (a best may be) passes any bar, and is offered by its low 16 bits.
    const std::size_t end = store.image.bytes.size();
    std::uint64_t total_bar = bar_key(bars.total, bars.closed);
    std::uint64_t best_bar = bar_key(bars.best, bars.closed);
    for (std::size_t at = store.index.first_line; at < end;) {
      const char* text = bytes + at;
      const char* digits = text + kTotalOffset;
      if (tally_layout::total_key(digits) > total_bar || tally_layout::best_key(digits) > best_bar) {
        const tally_layout::LineCounts counts = tally_layout::read_ten_digits(digits);
        bars = offer(text, static_cast<std::uint16_t>(counts.total), static_cast<std::uint16_t>(counts.best));
        total_bar = bar_key(bars.total, bars.closed);
        best_bar = bar_key(bars.best, bars.closed);
      }
      at += tally_layout::regular_line_step(text);
    }
    return;
  }
  Line line;
  if (store.index.usable) {
    // Lines of other kinds among those the run writes: each line of the run's kind is told
    // so at once and read from its digits, any other read split as the line-by-line
    // reading splits it. At 200k users with one line edited by hand, reading every line
    // through the general split cost the run about 8 ms.
    // Lines of the run's kind are passed by on their digits as in a regular tally.
    const std::size_t end = input_end(store.image);
    std::uint64_t total_bar = bar_key(bars.total, bars.closed);
    std::uint64_t best_bar = bar_key(bars.best, bars.closed);
    const auto offer_line = [&](const char* text, std::uint16_t total, std::uint16_t best) {
      bars = offer(text, total, best);
      total_bar = bar_key(bars.total, bars.closed);
      best_bar = bar_key(bars.best, bars.closed);
    };
    for (std::size_t at = store.index.first_line; at < end;) {
      const std::size_t size = regular_line_size(bytes + at, end - at);
      if (size != 0) {
        const char* digits = bytes + at + kTotalOffset;
        if (tally_layout::total_key(digits) > total_bar || tally_layout::best_key(digits) > best_bar) {
          const tally_layout::LineCounts counts = tally_layout::read_ten_digits(digits);
          offer_line(bytes + at, static_cast<std::uint16_t>(counts.total), static_cast<std::uint16_t>(counts.best));
        }
        at += size;
        continue;
      }
      read_image_line(store.image, at, kReadCapacity, &line);
      at += line.raw_size;
      if (line.length < kUserLineText) continue;
      const TallyCounts counts = tally_line_counts(line);
      offer_line(line.text, counts.total, counts.best);
    }
    return;
  }
  TallyLines lines;
  while (next_user_line(store, lines, &line)) {
    if (line.length < kUserLineText) continue;
    const TallyCounts counts = tally_line_counts(line);
    offer(line.text, counts.total, counts.best);
  }
}

}  // namespace veltrix
