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
