// veltrix-bench-kernels: how fast each set of the log's kernels does its work on one
// board (made by veltrix-make-board): marking the whole log, judging every header, and
// the whole walk over the log, each set in turn within every round.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/board_dir.h"
#include "base/files.h"
#include "log/activity_scan.h"
#include "log/kernels/log_kernels.h"
#include "run/header_rules.h"
#include "settings/settings.h"
#include "tally/tally.h"

namespace {

using namespace veltrix;

constexpr const char* kUsage =
    "usage: veltrix-bench-kernels DIR [--rounds N] [--kernels NAME]\n"
    "\n"
    "Times each set of the log's kernels this processor runs on the board in DIR (as\n"
    "veltrix-make-board writes one): marking the phrases of the whole log, judging every\n"
    "session header, and the whole walk over the log read from its file. The sets take\n"
    "turns within each round (11 rounds); the table gives the median of each, in ms and\n"
    "in MB/s of the log (10^6 bytes). --kernels NAME times that set alone. The run is\n"
    "taken to start on 30 June 2027 at 23:59:59.\n";

// The steady clock never goes backwards, so a change of the system time cannot spoil a
// measurement.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy to sort, so the caller's values keep the order of the rounds. The list must
// not be empty. With an even count this is the upper of the two middle values: of 10 values, the
// sixth.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What one set of kernels has shown: a time in seconds for each measured round, and the sums its
// work gave in the warm-up round, by which the sets are checked against each other.
struct Timings {
  std::vector<double> mark, judge, walk;
  std::uint64_t mark_sum = 0, judge_sum = 0, walk_sum = 0;
};

}  // namespace

// Exits with 2 for a bad command line or when no set of the given name runs here, and with 1 when
// the board cannot be used or the sets disagree. The table is printed only once the sets have been
// found to agree.
int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string dir = argv[1];
  int rounds = 11;
  std::string only;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--rounds") {
      // Text that is no number reads as 0 and becomes 1, so at least one round is measured and
      // median() has a value to return.
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--kernels") {
      only = argv[i + 1];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // The rules a run would judge the headers by.
  BoardDir board;
  TallyStore tally;
  Settings settings;
  int error = 0;
  if (!open_board_dir(dir, board) || open_tally(board, TallyOptions{}, tally, &error) != TallyOpenResult::opened) {
    std::fprintf(stderr, "veltrix-bench-kernels: %s holds no board with a tally\n", dir.c_str());
    return 1;
  }
  TextReader config(open_for_reading(dir + "/VELTRIX.INI"), 4096);
  if (read_settings(config, settings) != SettingsResult::read) {
    std::fprintf(stderr, "veltrix-bench-kernels: cannot read %s/VELTRIX.INI\n", dir.c_str());
    return 1;
  }
  // The date and time are fixed rather than taken from the clock, so the same board is judged by
  // the same rules whenever the benchmark runs.
  const HeaderRules rules = header_rules(tally.stamp, settings, 20270630, 235959);
  const HeaderBounds bounds = header_bounds(rules);

  // The log in memory, with the zero bytes past it that a marking reads.
  const std::string log_path = dir + "/ACTIVITY.LOG";
  std::ifstream in(log_path, std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t log_size = log.size();
  // Rounded up, so a last block only partly filled by the log is marked too.
  const std::size_t blocks = (log_size + kMarkBlock - 1) / kMarkBlock;
  // This must come before the header candidates are collected: they point into the log's bytes,
  // and growing the string may move them. log_size keeps the true length, so the padding is
  // neither split into lines nor counted in MB/s.
  log.resize(blocks * kMarkBlock + kMarkReach + 64, '\0');

  // The header candidates: the line after each separator line, with ":", at most 84
  // characters; the bytes after each lie in the log, as in a reader's buffer.
  std::vector<Line> headers;
  bool after_separator = false;
  for (std::size_t at = 0; at < log_size;) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos || end > log_size) end = log_size;
    // Leaves out a carriage return before the line feed: "ab\r\n" at offset 0 has end 3 and length
    // 2. Testing end > at first keeps an empty line from looking at the byte before its start.
    std::size_t length = end - at - (end > at && log[end - 1] == '\r');
    const std::string_view text(log.data() + at, length);
    if (after_separator && text.find(':') != std::string_view::npos) {
      headers.push_back(Line{log.data() + at, std::min<std::size_t>(length, kLogReadCapacity - 1), true, 0, true});
    }
    // Set only after the line itself has been tested, so the flag speaks of the line before. A
    // separator line that follows another can thus be a candidate as well.
    after_separator = text.find("----------") != std::string_view::npos;
    at = end + 1;
  }

  // These pointers are used until the table is printed, so the sets must outlive the loop that
  // collects them.
  std::vector<const LogKernels*> sets;
  for (const LogKernels& kernels : log_kernels_here()) {
    if (only.empty() || kernels.name == only) sets.push_back(&kernels);
  }
  if (sets.empty()) {
    std::fprintf(stderr, "veltrix-bench-kernels: no set of kernels named %s runs here\n", only.c_str());
    return 2;
  }

  std::vector<Timings> timings(sets.size());
  constexpr std::size_t kStretch = 64;  // blocks a call, as the walk marks them
  // Three runs of kStretch words, one for each pointer in MarkWords, written over by each call.
  std::vector<std::uint64_t> words(3 * kStretch);
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    for (std::size_t s = 0; s < sets.size(); ++s) {
      // The starting set moves on by one each round, so none always runs first: with three sets,
      // round 1 takes them as 1, 2, 0. The timings use the same index and stay with their set.
      const LogKernels& kernels = *sets[(s + static_cast<std::size_t>(round)) % sets.size()];
      Timings& t = timings[(s + static_cast<std::size_t>(round)) % sets.size()];

      auto start = std::chrono::steady_clock::now();
      std::uint64_t sum = 0;
      for (std::size_t b = 0; b < blocks; b += kStretch) {
        // The last call may be shorter: 130 blocks go as 64, 64 and 2.
        const std::size_t count = std::min(kStretch, blocks - b);
        kernels.mark_phrases(log.data() + b * kMarkBlock, count,
                             MarkWords{words.data(), words.data() + kStretch, words.data() + 2 * kStretch});
        // Counts the bits in which the first two runs of words differ. This counting falls within
        // the marking time.
        for (std::size_t w = 0; w < count; ++w)
          sum += static_cast<std::uint64_t>(__builtin_popcountll(words[w] ^ words[kStretch + w]));
      }
      const double mark = seconds_since(start);

      start = std::chrono::steady_clock::now();
      std::uint64_t judged = 0;
      SessionHeader header;
      for (const Line& line : headers) {
        judged += static_cast<std::uint64_t>(parse_session_header(line, rules, bounds, &header, kernels)) +
                  header.bracket_number;
      }
      const double judge = seconds_since(start);

      start = std::chrono::steady_clock::now();
      // The inner block ends before the clock is read, so the walk's time covers opening the file,
      // reading it and tearing down the reader and scan. Events come in batches of up to 32, and
      // an empty batch ends the walk.
      std::uint64_t walked = 0;
      {
        TextReader reader(open_for_reading(log_path), std::size_t{128} << 10, EndOfFileMark::ordinary);
        LogScan scan(reader, rules, kernels);
        ScanEvent events[32];
        for (std::size_t n; (n = next_scan_events(scan, events, 32)) > 0;) {
          for (std::size_t e = 0; e < n; ++e) walked += events[e].count + events[e].counts;
        }
      }
      const double walk = seconds_since(start);

      // The warm-up round leaves its sums for the comparison below, while its times are dropped.
      if (round == 0) {
        t.mark_sum = sum, t.judge_sum = judged, t.walk_sum = walked;
        continue;
      }
      t.mark.push_back(mark), t.judge.push_back(judge), t.walk.push_back(walk);
    }
  }

  // Every set must have judged alike and walked alike; the marks of the AVX2 set may hold
  // a few more places worth comparing, so only the judging and the walk are compared.
  for (const Timings& t : timings) {
    if (t.judge_sum != timings[0].judge_sum || t.walk_sum != timings[0].walk_sum) {
      std::fprintf(stderr, "veltrix-bench-kernels: the sets of kernels disagree on this board\n");
      return 1;
    }
  }
  const double mb = static_cast<double>(log_size) / 1e6;
  std::printf("Board %s: log %.1f MB, %zu header candidates; median of %d rounds.\n\n", dir.c_str(), mb,
              headers.size(), rounds);
  std::printf("| kernels | marking ms | marking MB/s | judging ms | judging ns a header | walk ms | walk MB/s |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (std::size_t s = 0; s < sets.size(); ++s) {
    const Timings& t = timings[s];
    const double mark = median(t.mark), judge = median(t.judge), walk = median(t.walk);
    // The name is printed by its length, so it needs no terminating zero. A 100 MB log marked in
    // 0.02 s shows as 20.0 ms and 5000 MB/s. The header count is taken as at least 1, so a log
    // without candidates does not divide by zero.
    std::printf("| %.*s | %.1f | %.0f | %.1f | %.1f | %.1f | %.0f |\n", static_cast<int>(sets[s]->name.size()),
                sets[s]->name.data(), mark * 1e3, mb / mark, judge * 1e3,
                judge * 1e9 / static_cast<double>(std::max<std::size_t>(headers.size(), 1)), walk * 1e3, mb / walk);
  }
  return 0;
}
