#include "log/session_header.h"

#include <cstring>

#include "text/number.h"

namespace veltrix {
namespace {

unsigned char fold(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Compares two texts of `size` characters by character code, A to Z taken as a to z.
int compare_folded(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The first column of `c` in the text, or -1.
long find(const char* text, std::size_t from, std::size_t length, char c) {
  if (from >= length) return -1;
  const void* at = std::memchr(text + from, c, length - from);
  return at == nullptr ? -1 : static_cast<const char*>(at) - text;
}

// The full year with these last two digits in the window run_year - 98 .. run_year + 1.
int window_year(int two_digits, int run_year) {
  int base = run_year - 98;
  return base + ((two_digits - base) % 100 + 100) % 100;
}

}  // namespace

bool parse_session_header(const Line& line, const LastRunStamp& stamp,
                          const Settings& settings, std::uint16_t run_year,
                          SessionHeader* header) {
  const char* text = line.text;
  const std::size_t n = line.length;

  // Names stand in capitals: the small "v" and "y" are rare in a header.
  if (contains(text, n, "Schedule Event", 10)) return false;

  // The date's separator: the last of "-", "/", "." whose first occurrence has the same
  // character again three places on.
  long at = -1;
  for (char separator : {'-', '/', '.'}) {
    long first = find(text, 0, n, separator);
    if (first >= 0 && static_cast<std::size_t>(first) + 3 < n && text[first + 3] == separator) {
      header->date_separator = separator;
      at = first;
    }
  }
  if (at < 0) return false;
  // All eight characters of the date must lie inside the line.
  if (at < 2 || static_cast<std::size_t>(at) + 5 >= n) return false;

  const char* date = text + at - 2;
  const char order[8] = {6, 7, 2, 0, 1, 5, 3, 4};
  for (int i = 0; i < 8; ++i) header->date_key[i] = date[static_cast<int>(order[i])];
  header->date_key[8] = '\0';

  // Two-digit years compare across a turn of the century: each key gets its full year.
  if (!is_digit(date[6]) || !is_digit(date[7])) return false;
  const char* stamp_key = header->date_separator == '-'   ? stamp.dash_key
                          : header->date_separator == '/' ? stamp.slash_key
                                                          : stamp.dot_key;
  // Both keys with their four-digit year in front, compared as text: the years first
  // (four digits compare as numbers do), then the keys themselves.
  const int stamp_year = (stamp.year[0] - '0') * 1000 + (stamp.year[1] - '0') * 100 +
                         (stamp.year[2] - '0') * 10 + (stamp.year[3] - '0');
  const int year = window_year((date[6] - '0') * 10 + (date[7] - '0'), run_year);
  int order_of_dates = stamp_year < year ? -1 : stamp_year > year ? 1 : 0;
  if (order_of_dates == 0) order_of_dates = compare_folded(stamp_key, header->date_key, 8);
  if (order_of_dates > 0) return false;

  header->start_hour = static_cast<std::uint16_t>(read_number(text, text + 2));
  header->start_minute = static_cast<std::uint16_t>(read_number(text + 3, text + 5));
  if (header->start_hour > 24 || header->start_minute > 60) return false;

  if (order_of_dates == 0) {
    std::int32_t start = header->start_hour * 10000 + header->start_minute * 100;
    if (stamp.stamp_time >= start) return false;
  }

  long bracket = find(text, 6, n, '[');
  if (bracket < 0) return false;
  std::memset(header->user_name.chars, ' ', sizeof header->user_name.chars);
  std::size_t name_size = static_cast<std::size_t>(bracket) - 6;
  if (name_size > 25) name_size = 25;
  std::memcpy(header->user_name.chars, text + 6, name_size);

  header->is_local = contains(text, n, "locally", 6);
  if (header->is_local && settings.local_flag.length > 0 && settings.local_flag.chars[0] == 'N') {
    return false;
  }

  if (bracket + 1 > 80) return false;

  header->bracket_number = static_cast<std::uint16_t>(read_number(text + bracket + 1, text + n));
  return header->bracket_number < settings.bracket_limit_number;
}

}  // namespace veltrix
