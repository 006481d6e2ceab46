// The header test told plainly: each step a search of the line with the standard
// library, character by character where it compares. Every set of the program's kernels
// must give the same verdict and read the same fields; a test and a fuzzer compare them
// on generated lines. Not part of the program: a reference for the tests and fuzzers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "log/session_header.h"

namespace veltrix::reference {

namespace plain_header {

inline long find(std::string_view text, std::size_t from, char c) {
  const std::size_t at = text.find(c, from);
  return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

// Bytes compare as unsigned values and only ASCII letters are folded, so the result does not
// depend on the locale or on whether char is signed. Both pointers must have eight readable bytes.
inline int compare_folded(const char* a, const char* b) {
  for (int i = 0; i < 8; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// read_number as its contract tells it: blanks and tabs, a sign, digits, 32 bits wrapping.
inline std::int32_t number(std::string_view text) {
  // Text without digits gives 0, and anything after the digits is ignored: "7:" gives 7.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  // The negation is done unsigned, where wrapping is defined.
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline void put_key(const char* date, SessionHeader* header) {
  // The year moves to the front so that keys sort by date: "02-12-94" becomes "94-02-12".
  const int order[8] = {6, 7, 2, 0, 1, 5, 3, 4};
  for (int i = 0; i < 8; ++i) header->date_key[i] = date[order[i]];
  header->date_key[8] = '\0';
}

// Negative when the stored date is before the header's day, positive when after. The full years
// decide first, as two-digit years alone would misorder 1999 and 2000.
inline int compare_dates(int stored_year, const char* stored_key, int year, const SessionHeader& h) {
  if (stored_year != year) return stored_year < year ? -1 : 1;
  return compare_folded(stored_key, h.date_key);
}

}  // namespace plain_header

// The first step that fails gives the verdict, so the order of the steps matters when a line fails
// several. Fields that later steps would fill are then left untouched.
inline HeaderVerdict plain_header_verdict(std::string_view text, const HeaderRules& rules, SessionHeader* header) {
  using namespace plain_header;
  const std::size_t n = text.size();
  if (text.find("Schedule Event") != std::string_view::npos) return HeaderVerdict::event_entry;

  long at = -1;
  // Only the first occurrence of each separator is tried, and a later separator in this list
  // replaces an earlier match.
  for (char separator : {'-', '/', '.'}) {
    const long first = find(text, 0, separator);
    if (first >= 0 && static_cast<std::size_t>(first) + 3 < n && text[first + 3] == separator) {
      header->date_separator = separator;
      at = first;
    }
  }
  long date = -1;
  // Only the year's digits are tested here. The bounds keep all eight characters from at - 2 to at
  // + 5 inside the text.
  if (at >= 2 && static_cast<std::size_t>(at) + 5 < n && digit(text[at + 4]) && digit(text[at + 5])) {
    date = at - 2;
    put_key(text.data() + date, header);
  }
  // Reached only when the quick look found no date. It tries every position, demands all six
  // digits and stops at the first match.
  for (std::size_t s = 2; date < 0 && s + 5 < n; ++s) {
    const char c = text[s];
    if ((c != '-' && c != '/' && c != '.') || text[s + 3] != c) continue;
    const char* d = text.data() + s - 2;
    if (!digit(d[0]) || !digit(d[1]) || !digit(d[3]) || !digit(d[4]) || !digit(d[6]) || !digit(d[7])) continue;
    header->date_separator = c;
    put_key(d, header);
    date = static_cast<long>(s) - 2;
  }
  if (date < 0) return HeaderVerdict::no_date;

  const int two = (text[date + 6] - '0') * 10 + (text[date + 7] - '0');
  const int base = rules.run_year - 98;  // the century window: base to base + 99
  // The remainder may be negative, hence the added 100. With run_year 1994 the base is 1896: 94
  // gives 1994, 95 gives 1995 and 96 gives 1896.
  const int year = base + ((two - base) % 100 + 100) % 100;
  const char sep = header->date_separator;
  const char* stamp_key = sep == '-' ? rules.dash_key : sep == '/' ? rules.slash_key : rules.dot_key;
  const int order = compare_dates(rules.stamp_year, stamp_key, year, *header);
  if (order > 0) return HeaderVerdict::older_than_stamp;

  // A negative number wraps to a large unsigned one, so "-5" becomes 65531 and fails the range
  // test below.
  header->start_hour = static_cast<std::uint16_t>(number(text.substr(0, 2)));
  header->start_minute = static_cast<std::uint16_t>(number(text.substr(3, 2)));
  if (header->start_hour > 24 || header->start_minute > 60) return HeaderVerdict::time_out_of_range;
  // The header has no seconds, so 18:30 becomes 183000: a stamp of 183005 on the same day rules it
  // out, while 18:31 passes.
  const int minute = header->start_hour * 10000 + header->start_minute * 100;
  if (order == 0 && rules.stamp_time >= minute) return HeaderVerdict::not_after_stamp;
  const char* run_key = sep == '-' ? rules.run_dash_key : sep == '/' ? rules.run_slash_key : rules.run_dot_key;
  const int run_order = compare_dates(rules.run_year, run_key, year, *header);
  if (run_order < 0 || (run_order == 0 && minute > rules.run_time)) return HeaderVerdict::after_run;

  // Searching from 6 keeps the subtraction for the name's length from going below zero.
  const long bracket = find(text, 6, '[');
  if (bracket < 0) return HeaderVerdict::no_bracket;
  // Spaces fill what a short name leaves, and a long name is cut at kSize.
  std::memset(header->user_name.chars, ' ', UserName::kSize);
  const std::size_t name_size = std::min<std::size_t>(static_cast<std::size_t>(bracket) - 6, UserName::kSize);
  std::memcpy(header->user_name.chars, text.data() + 6, name_size);
  if (std::memchr(header->user_name.chars, 26, UserName::kSize) != nullptr) return HeaderVerdict::end_mark_in_name;

  header->is_local = text.find("locally") != std::string_view::npos;
  if (header->is_local && rules.leave_out_local) return HeaderVerdict::local_session;
  if (bracket > 79) return HeaderVerdict::bracket_too_far;
  // A bracket that ends the text leaves an empty rest, which reads as 0.
  header->bracket_number = static_cast<std::uint16_t>(number(text.substr(static_cast<std::size_t>(bracket) + 1)));
  return header->bracket_number < rules.bracket_limit ? HeaderVerdict::counts : HeaderVerdict::bracket_too_high;
}

}  // namespace veltrix::reference
