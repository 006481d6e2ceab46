// Deterministic boards for benchmarks and comparison tests: an activity log of realistic
// sessions, a settings file and a tally from an earlier run.
#pragma once

#include <cstdint>
#include <string>

namespace veltrix::bench {

struct BoardShape {
  std::uint64_t sessions = 1'000'000;
  std::uint32_t users = 20'000;
  std::uint64_t seed = 1;
  // Hand-edited tally lines mixed in: short lines, long lines, names further along.
  bool hand_edited_tally = false;
};

// Writes ACTIVITY.LOG, VELTRIX.INI and VELTRIX.DAT into the existing directory `dir`.
// Users are drawn with a Zipf-like popularity; about a tenth of the sessions are older
// than the tally's stamp, a few are event entries, local sessions (left out by the
// settings) or carry a bracketed number over the limit, and about a third of the users
// have no tally line yet. Returns false when a file cannot be written.
bool generate_board(const std::string& dir, const BoardShape& shape);

}  // namespace veltrix::bench
