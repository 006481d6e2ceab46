#include "log/session_header.h"

#include <memory>

#include "log/header_judge.h"

namespace veltrix {
namespace {

using namespace header_judge;

// The number of a stored date, its year `year` and its key `key` (YY?MM?DD), against the
// days of headers with separator `separator`: when a header's year is that year, the two
// digits and the separator that begin the header's key are known, so the stored key's
// first three characters either decide the order against every such header or leave
// its last five to compare as the header's do.
std::uint64_t stored_day(int year, const char* key, char separator, int window_base) {
  const int from_base = year - window_base;
  if (from_base < 0) return 0;
  if (from_base > 99) return std::uint64_t{101} << (kKeyBits + kMinuteBits);
  const int two_digits = (year % 100 + 100) % 100;
  const std::uint64_t header_lead = std::uint64_t('0' + two_digits / 10) << 16 |
                                    std::uint64_t('0' + two_digits % 10) << 8 |
                                    static_cast<unsigned char>(separator);
  const std::uint64_t folded = folded_key(key);
  const std::uint64_t lead = folded >> kKeyBits;
  // A header's last five characters hold a separator: never all zero bits, nor all ones.
  const std::uint64_t rest = lead < header_lead ? 0 : lead > header_lead ? kKeyMask : folded & kKeyMask;
  return (static_cast<std::uint64_t>(from_base + 1) << kKeyBits | rest) << kMinuteBits;
}

// The number of the last minute of a day at or before `time` (HHMMSS), 0 when none is.
std::uint64_t stored_minute(std::int32_t time) {
  if (time < 0) return 0;
  const std::int32_t hour = time / 10000;
  if (hour > 24) return kLastMinute;
  const std::int32_t minute = time % 10000 / 100;
  return static_cast<std::uint64_t>(hour * 64 + (minute > 60 ? 60 : minute) + 1);
}

}  // namespace

HeaderBounds header_bounds(const HeaderRules& rules) {
  HeaderBounds bounds;
  // Two-digit years are read in the window run_year - 98 .. run_year + 1.
  const int window_base = rules.run_year - 98;
  for (int two_digits = 0; two_digits < 100; ++two_digits) {
    bounds.year_place[two_digits] = static_cast<std::uint8_t>(((two_digits - window_base) % 100 + 100) % 100 + 1);
  }
  const char* const stamp_keys[3] = {rules.dash_key, rules.dot_key, rules.slash_key};
  const char* const run_keys[3] = {rules.run_dash_key, rules.run_dot_key, rules.run_slash_key};
  for (int i = 0; i < 3; ++i) {
    const char separator = static_cast<char>('-' + i);
    bounds.stamp_day[i] = stored_day(rules.stamp_year, stamp_keys[i], separator, window_base);
    bounds.stamp_minute[i] = bounds.stamp_day[i] | stored_minute(rules.stamp_time);
    bounds.run_minute[i] =
        stored_day(rules.run_year, run_keys[i], separator, window_base) | stored_minute(rules.run_time);
  }
  return bounds;
}

HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules, SessionHeader* header,
                                   const LogKernels& kernels) {
  return parse_session_header(line, rules, header_bounds(rules), header, kernels);
}

HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules, const HeaderBounds& bounds,
                                   SessionHeader* header, const LogKernels& kernels) {
  // The kernels compare sixteen or thirty-two bytes at a time, past the text's end too: a
  // read that is not in a reader's buffer is copied first.
  char room[kLogReadCapacity + kLineSlack];
  std::unique_ptr<char[]> spare;
  const char* text = text_with_slack(line, room, sizeof room, spare);
  return kernels.judge_header(text, line.length, rules, bounds, header);
}

}  // namespace veltrix
