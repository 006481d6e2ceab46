// Deterministic boards for benchmarks and comparison tests: an activity log of realistic
// sessions, a settings file and a tally from an earlier run.
#pragma once

#include <cstdint>
#include <string>

namespace veltrix::bench {

// splitmix64: small, fast and the same everywhere, so every run makes the same boards
// and logs.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// One line of the tally edited by hand, the way a sysop's editor may leave it.
enum class TallyEdit {
  none,
  two_trailing_blanks,  // the most popular user's line ends in two blanks
  trailing_blank,       // in one blank
  blank_in_count,       // a blank in place of its total's first digit
  cut_to_30,            // cut to its first 30 characters
  no_last_line_end,     // the last line without its line end
  empty_last_line,      // an empty line after the last
  mark_before_last,     // a byte 26 before the last line
};

struct BoardShape {
  std::uint64_t sessions = 1'000'000;
  std::uint32_t users = 20'000;
  std::uint64_t seed = 1;
  // Hand-edited tally lines mixed in: short lines, long lines, names further along.
  bool hand_edited_tally = false;
  TallyEdit edit = TallyEdit::none;
  // Every name fills all 25 columns and ends in a digit.
  bool digit_names = false;
  // Two users in three have a name of at most ten characters; the third fills all 25
  // columns with a few characters, blanks and one to five digits: the name of such a user
  // may stand, over the counts, in the line of any short name.
  bool short_names = false;
  // Every user line cut to 30 characters, the best count left out, as a tally typed by
  // hand may stand: each is written whole at its user's first session.
  bool cut_lines = false;
};

// "two trailing blanks", for a row's label; "" for none.
const char* edit_text(TallyEdit edit);

// Writes ACTIVITY.LOG, VELTRIX.INI and VELTRIX.DAT into the existing directory `dir`.
// Users are drawn with a Zipf-like popularity; about a tenth of the sessions are older
// than the tally's stamp, a few are event entries, local sessions (left out by the
// settings) or carry a bracketed number over the limit, and about a third of the users
// have no tally line yet. Returns false when a file cannot be written.
bool generate_board(const std::string& dir, const BoardShape& shape);

}  // namespace veltrix::bench
