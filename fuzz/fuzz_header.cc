// Fuzzes the header test against the plain reading of tests/plain_header.h: the same
// verdict, and the same fields where the header counts.
//
// Input: byte 0 picks the rules (bits 0-1: the run's year, bit 2: local sessions left
// out, bit 3: the largest bracket limit, bit 4: the line held in a reader's buffer, bits
// 5-6: the vector path);
// the rest, up to its first line end and at most 84 characters, is the line, and the 16
// bytes after it what follows the line in the reader's buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/plain_header.h"
#include "../tests/plain_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrix;
  if (size < 1) return 0;
  HeaderRules rules = testing::walk_rules();
  const std::uint16_t years[] = {1994, 2000, 2099, 50};
  rules.run_year = years[data[0] & 3];
  rules.leave_out_local = (data[0] & 4) != 0;
  rules.bracket_limit = data[0] & 8 ? 65535 : 1000;

  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
  if (text.size() > kLogReadCapacity - 1) text = text.substr(0, kLogReadCapacity - 1);
  // The bytes after the line, as a reader's buffer would hold them: the input's own.
  const std::size_t after = static_cast<std::size_t>(text.data() - reinterpret_cast<const char*>(data)) + text.size();
  std::string held(text);
  held.append(reinterpret_cast<const char*>(data) + after, std::min(size - after, kLineSlack));
  held.resize(text.size() + kLineSlack, '\0');
  Line line;
  line.text = held.data();
  line.length = text.size();
  line.line_end = true;
  line.raw_size = text.size() + 1;
  line.slack = (data[0] & 16) != 0;

  // Bits 5-6: the way of finding the line's bytes (one this processor runs).
  const MarkPath paths[] = {MarkPath::portable, MarkPath::sse2, MarkPath::avx2, best_mark_path()};
  MarkPath path = paths[(data[0] >> 5) & 3];
  if (!mark_path_runs_here(path)) path = MarkPath::portable;

  SessionHeader expected, got;
  const HeaderVerdict want = testing::plain_header_verdict(text, rules, &expected);
  if (parse_session_header(line, rules, &got, path) != want) std::abort();
  if (want == HeaderVerdict::counts &&
      (got.user_name.view() != expected.user_name.view() ||
       got.bracket_number != expected.bracket_number || got.is_local != expected.is_local ||
       std::string_view(got.date_key) != std::string_view(expected.date_key) ||
       got.start_hour != expected.start_hour || got.start_minute != expected.start_minute)) {
    std::abort();
  }
  return 0;
}
