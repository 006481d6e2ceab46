#include "log/session_header.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "text/number.h"
#include "text/phrase.h"

namespace veltrix {
namespace {

// Where a session's name begins on its header line, after the time "HH:MM ".
constexpr std::size_t kNameColumn = 6;
// The "[" must stand in this column or earlier, within the 80 columns of a screen line:
// a "[" further along is text after the header, not its bracket.
constexpr std::size_t kLastBracketColumn = 79;
// The latest hour and minute a header may show, each one above a clock's: a header
// showing 24:00 or 12:60 is still taken as a time rather than lose its messages, while
// anything larger is no time at all.
constexpr std::uint16_t kLatestHour = 24;
constexpr std::uint16_t kLatestMinute = 60;
// The DOS end-of-file mark: an ordinary character in the activity log, but the end of
// the input in the tally.
constexpr char kEndOfFileMark = 26;

// The eight characters at `p` as a number whose order is theirs by character code, A to
// Z taken as a to z: the first character in the highest byte, each capital given its
// small letter's code (bit 5) in all eight at once.
std::uint64_t folded_key(const char* p) {
  constexpr std::uint64_t kEach = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t low7 = word & ~kHigh;
  const std::uint64_t from_a = low7 + (0x80 - 'A') * kEach;      // bit 7: at least 'A'
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kEach;  // bit 7: beyond 'Z'
  const std::uint64_t capitals = from_a & ~past_z & ~word & kHigh;
  word |= capitals >> 2;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Compares two texts of 8 characters by character code, A to Z taken as a to z.
int compare_folded(const char* a, const char* b) {
  const std::uint64_t x = folded_key(a), y = folded_key(b);
  return x == y ? 0 : x < y ? -1 : 1;
}

// The first column of `c` in the text from `from` on, or -1. The text has slack (see
// parse_session_header).
long find(const char* text, std::size_t from, std::size_t length, char c) {
  if (from >= length) return -1;
  const char* at = find_byte_with_slack(text + from, text + length, c);
  return at == nullptr ? -1 : at - text;
}

// The full year with these last two digits in the window run_year - 98 .. run_year + 1.
int window_year(int two_digits, int run_year) {
  const int base = run_year - 98;
  if (base < 0) return base + ((two_digits - base) % 100 + 100) % 100;
  // One remainder of a non-negative number, not two of a signed one: it runs for every
  // dated header.
  const int into_century = static_cast<int>(static_cast<unsigned>(base) % 100u);
  return base - into_century + two_digits + (two_digits < into_century ? 100 : 0);
}

// The date's key, YY?MM?DD, from the eight characters MM?DD?YY at `date`.
void put_date_key(const char* date, SessionHeader* header) {
  const int order[8] = {6, 7, 2, 0, 1, 5, 3, 4};
  for (int i = 0; i < 8; ++i) header->date_key[i] = date[order[i]];
  header->date_key[8] = '\0';
}

// Step 1: finds the date MM?DD?YY. Its separator is the last of "-", "/", "." whose
// first occurrence has the same character again three places on; all eight characters
// must lie inside the line. Returns the date's first column, or -1.
long find_date(const char* text, std::size_t n, SessionHeader* header) {
  long at = -1;
  for (char separator : {'-', '/', '.'}) {
    const long first = find(text, 0, n, separator);
    if (first >= 0 && static_cast<std::size_t>(first) + 3 < n && text[first + 3] == separator) {
      header->date_separator = separator;
      at = first;
    }
  }
  if (at < 2 || static_cast<std::size_t>(at) + 5 >= n) return -1;
  const char* date = text + at - 2;
  // A year that is not two digits has no place in the century window.
  if (!is_digit(date[6]) || !is_digit(date[7])) return -1;
  put_date_key(date, header);
  return at - 2;
}

// Step 1 once more, for a header where find_date sees no date: a name that holds the
// separator ("JEAN-LUC", "X-MAN", "J.R." on a board that dates with dots) hides the date
// after it. The date is then the first place that reads as one in digits alone,
// NN?NN?NN with one separator twice, wholly inside the line. Returns its first column,
// or -1.
long find_date_of_digits(const char* text, std::size_t n, SessionHeader* header) {
  for (std::size_t at = 2; at + 5 < n; ++at) {
    const char separator = text[at];
    if (separator != '-' && separator != '/' && separator != '.') continue;
    if (text[at + 3] != separator) continue;
    const char* date = text + at - 2;
    if (!is_digit(date[0]) || !is_digit(date[1]) || !is_digit(date[3]) || !is_digit(date[4]) ||
        !is_digit(date[6]) || !is_digit(date[7])) {
      continue;
    }
    header->date_separator = separator;
    put_date_key(date, header);
    return static_cast<long>(at) - 2;
  }
  return -1;
}

// The four-digit year of the date at `date`, whose year is two digits.
int date_year(const char* date, const HeaderRules& rules) {
  return window_year((date[6] - '0') * 10 + (date[7] - '0'), rules.run_year);
}

// Of the three keys of one date, the one written with the header's separator.
const char* key_for(char separator, const char* dash, const char* slash, const char* dot) {
  return separator == '-' ? dash : separator == '/' ? slash : dot;
}

// A stored date (a year of four digits and a key) against the header's: below 0 the
// header's is later, 0 the same day, above 0 earlier. The years first, so two-digit
// years compare across a turn of the century; the keys themselves then compare as text.
int compare_dates(int stored_year, const char* stored_key, int year, const SessionHeader& header) {
  if (stored_year != year) return stored_year < year ? -1 : 1;
  return compare_folded(stored_key, header.date_key);
}

// Step 2: the date against the stamp's: below 0 newer, 0 the same day, above 0 older.
int compare_with_stamp(int year, const SessionHeader& header, const HeaderRules& rules) {
  const char* stamp_key =
      key_for(header.date_separator, rules.dash_key, rules.slash_key, rules.dot_key);
  return compare_dates(rules.stamp_year, stamp_key, year, header);
}

// Step 3: the time from columns 0 and 1 and 3 and 4, as 16-bit numbers, so that a
// negative one is above every limit.
// Two digits, the common case, are read here; anything else as read_number reads it.
std::uint16_t read_two_digits(const char* text) {
  if (is_digit(text[0]) && is_digit(text[1])) {
    return static_cast<std::uint16_t>((text[0] - '0') * 10 + (text[1] - '0'));
  }
  return static_cast<std::uint16_t>(read_number(text, text + 2));
}

bool read_time(const char* text, SessionHeader* header) {
  header->start_hour = read_two_digits(text);
  header->start_minute = read_two_digits(text + 3);
  return header->start_hour <= kLatestHour && header->start_minute <= kLatestMinute;
}

// After the time: whether the session began after this run started, by its date and, on
// the run's own date, its minute. Such a session is left for the first run that starts
// in or after that minute; counted now, it would be newer than every stamp to come and
// be counted again by every run.
bool began_after_run(int year, const SessionHeader& header, const HeaderRules& rules) {
  const char* run_key =
      key_for(header.date_separator, rules.run_dash_key, rules.run_slash_key, rules.run_dot_key);
  const int order = compare_dates(rules.run_year, run_key, year, header);
  if (order != 0) return order < 0;
  return header.start_hour * 10000 + header.start_minute * 100 > rules.run_time;
}

// Step 4: the name, from the name column up to the first "[" after it, at most 25
// characters, filled with spaces; nothing trimmed. Returns the bracket's column, or -1.
long read_name(const char* text, std::size_t n, SessionHeader* header) {
  const long bracket = find(text, kNameColumn, n, '[');
  if (bracket < 0) return -1;
  std::memset(header->user_name.chars, ' ', UserName::kSize);
  std::size_t name_size = static_cast<std::size_t>(bracket) - kNameColumn;
  if (name_size > UserName::kSize) name_size = UserName::kSize;
  std::memcpy(header->user_name.chars, text + kNameColumn, name_size);
  return bracket;
}

// After the name: the tally's input ends at its first byte 26, so a name holding one would
// hide every tally line after its own.
bool name_holds_end_mark(const char* text, long bracket) {
  std::size_t name_size = static_cast<std::size_t>(bracket) - kNameColumn;
  if (name_size > UserName::kSize) name_size = UserName::kSize;
  return find_byte_with_slack(text + kNameColumn, text + kNameColumn + name_size, kEndOfFileMark) !=
         nullptr;
}

// The bracket's number, as read_number reads the rest of the line after the "[": the
// common case, blanks and then digits, read here.
std::uint16_t read_bracket_number(const char* text, std::size_t n, long bracket) {
  const char* p = text + bracket + 1;
  const char* const end = text + n;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && (*p == '+' || *p == '-')) {
    return static_cast<std::uint16_t>(read_number(text + bracket + 1, end));
  }
  std::uint32_t value = 0;
  for (; p < end && is_digit(*p); ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  return static_cast<std::uint16_t>(value);
}

}  // namespace

HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules,
                                   SessionHeader* header) {
  // The searches compare sixteen bytes at a time, past the text's end too: a read that
  // is not in a reader's buffer is copied first.
  char room[kLogReadCapacity + kLineSlack];
  std::unique_ptr<char[]> spare;
  const char* text = text_with_slack(line, room, sizeof room, spare);
  const std::size_t n = line.length;

  // Names stand in capitals: the small "v" and "y" are rare in a header.
  if (contains_with_slack(text, n, "Schedule Event", 10)) return HeaderVerdict::event_entry;

  long date = find_date(text, n, header);
  if (date < 0) date = find_date_of_digits(text, n, header);
  if (date < 0) return HeaderVerdict::no_date;
  const int year = date_year(text + date, rules);
  const int order_of_dates = compare_with_stamp(year, *header, rules);
  if (order_of_dates > 0) return HeaderVerdict::older_than_stamp;

  if (!read_time(text, header)) return HeaderVerdict::time_out_of_range;
  // On the stamp's own day, only a session that began in a later minute is new.
  if (order_of_dates == 0 &&
      rules.stamp_time >= header->start_hour * 10000 + header->start_minute * 100) {
    return HeaderVerdict::not_after_stamp;
  }
  if (began_after_run(year, *header, rules)) return HeaderVerdict::after_run;

  const long bracket = read_name(text, n, header);
  if (bracket < 0) return HeaderVerdict::no_bracket;
  if (name_holds_end_mark(text, bracket)) return HeaderVerdict::end_mark_in_name;

  header->is_local = contains_with_slack(text, n, "locally", 6);
  if (header->is_local && rules.leave_out_local) return HeaderVerdict::local_session;

  if (static_cast<std::size_t>(bracket) > kLastBracketColumn) return HeaderVerdict::bracket_too_far;
  header->bracket_number = read_bracket_number(text, n, bracket);
  return header->bracket_number < rules.bracket_limit ? HeaderVerdict::counts
                                                      : HeaderVerdict::bracket_too_high;
}

}  // namespace veltrix
