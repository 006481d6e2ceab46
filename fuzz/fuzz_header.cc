// Fuzzes the header test, with every set of kernels this processor runs, against the
// plain reading of log/reference/plain_header.h: the same verdict, and the same fields
// where the header counts.
//
// Input: byte 0 picks the rules (bits 0-1: the run's year, bit 2: local sessions left
// out, bit 3: the largest bracket limit, bit 4: the line held in a reader's buffer; bits
// 5-6, which once chose the vector path, are not read); the rest, up to its first line end and at most 84 characters, is the line, and the 16
// bytes after it what follows the line in the reader's buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/reference/plain_header.h"
#include "log/reference/plain_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrix;
  if (size < 1) return 0;
  HeaderRules rules = reference::walk_rules();
  const std::uint16_t years[] = {1994, 2000, 2099, 50};
  rules.run_year = years[data[0] & 3];
  rules.leave_out_local = (data[0] & 4) != 0;
  rules.bracket_limit = data[0] & 8 ? 65535 : 1000;

  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
  if (text.size() > kLogReadCapacity - 1) text = text.substr(0, kLogReadCapacity - 1);
  // The bytes after the line, as a reader's buffer would hold them: the input's own.
  const std::size_t after =
      static_cast<std::size_t>(text.data() - reinterpret_cast<const char*>(data)) + text.size();
  std::string held(text);
  held.append(reinterpret_cast<const char*>(data) + after, std::min(size - after, kLineSlack));
  held.resize(text.size() + kLineSlack, '\0');
  Line line;
  line.text = held.data();
  line.length = text.size();
  line.line_end = true;
  line.raw_size = text.size() + 1;
  line.slack = (data[0] & 16) != 0;

  SessionHeader expected;
  const HeaderVerdict want = reference::plain_header_verdict(text, rules, &expected);
  for (const LogKernels& kernels : log_kernels_here()) {
    SessionHeader got;
    if (parse_session_header(line, rules, &got, kernels) != want) std::abort();
    if (want == HeaderVerdict::counts &&
        (got.user_name.view() != expected.user_name.view() || got.bracket_number != expected.bracket_number ||
         got.is_local != expected.is_local ||
         std::string_view(got.date_key) != std::string_view(expected.date_key) ||
         got.start_hour != expected.start_hour || got.start_minute != expected.start_minute)) {
      std::abort();
    }
  }
  return 0;
}
