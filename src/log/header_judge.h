// The header test's rules, shared by every set of kernels (log/kernels/): the steps in
// their order (judge), the answers that need no vector compare, and the line's questions
// asked one by one (SearchedLine) or answered from the places of its bytes (PlacedLine).
// Internal to the log: session_header.cc and the header kernels include it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "log/header_types.h"
#include "text/number.h"
#include "text/phrase.h"

namespace veltrix::header_judge {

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

// --- Dates -----------------------------------------------------------------------------

// The eight characters of `word` (as loaded) with each capital given its small letter's
// code (bit 5), all eight at once: the order of dates compares A to Z as a to z.
[[gnu::always_inline]] inline std::uint64_t fold_capitals(std::uint64_t word) {
  constexpr std::uint64_t kEach = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = word & ~kHigh;
  const std::uint64_t from_a = low7 + (0x80 - 'A') * kEach;      // bit 7: at least 'A'
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kEach;  // bit 7: beyond 'Z'
  const std::uint64_t capitals = from_a & ~past_z & ~word & kHigh;
  return word | capitals >> 2;
}

// A word of eight characters as loaded, with the first in the highest byte: a number
// whose order is theirs by character code.
[[gnu::always_inline]] inline std::uint64_t first_highest(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

[[gnu::always_inline]] inline std::uint64_t folded_key(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return first_highest(fold_capitals(word));
}

// The date's key, YY?MM?DD, from the eight characters MM?DD?YY at `date`, whose two
// separators are the same character.
[[gnu::always_inline]] inline void put_date_key(const char* date, SessionHeader* header) {
  if constexpr (std::endian::native == std::endian::little) {
    // One load and its bytes moved in place: 6 7 2 0 1 5 3 4, the first lowest. Turned by
    // three bytes, MM?DD stands in its place, the second separator's filled by the first.
    std::uint64_t w;
    std::memcpy(&w, date, 8);
    const std::uint64_t key = (std::rotl(w, 24) & ~0xFFFFFFull) | (w >> 48) | (w & 0xFF0000ull);
    std::memcpy(header->date_key, &key, 8);
  } else {
    const int order[8] = {6, 7, 2, 0, 1, 5, 3, 4};
    for (int i = 0; i < 8; ++i) header->date_key[i] = date[order[i]];
  }
  header->date_key[8] = '\0';
}

// The date, once its separator and the column of its first separator are chosen (`at`
// is -1 when none was): all eight characters must lie inside the line, the year being
// two digits. Returns the date's first column, or -1.
[[gnu::always_inline]] inline long take_date(const char* text, std::size_t n, long at, SessionHeader* header) {
  if (at < 2 || static_cast<std::size_t>(at) + 5 >= n) return -1;
  const char* date = text + at - 2;
  // A year that is not two digits has no place in the century window.
  if ((int{is_digit(date[6])} & int{is_digit(date[7])}) == 0) return -1;
  put_date_key(date, header);
  return at - 2;
}

// The date of a header where the separators' first places show none: a name that holds
// the separator ("JEAN-LUC", "X-MAN", "J.R." on a board that dates with dots) hides the
// date after it. The date is then the first place that reads as one in digits alone,
// NN?NN?NN with one separator twice, wholly inside the line. Returns its first column,
// or -1.
inline long find_date_of_digits(const char* text, std::size_t n, SessionHeader* header) {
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

// The dates and minutes the test puts in order, as numbers (see HeaderBounds), highest
// part first: the place of the two-digit year in the run's century window (7 bits, 1 to
// 100 for a header; a stored date of a year before the window has 0, after it 101), the
// date's month, separator and day as text, A to Z taken as a to z (40 bits), and the
// minute as hour * 64 + minute + 1 (11 bits; 0 in the number of a day alone).
constexpr int kMinuteBits = 11;
constexpr int kKeyBits = 40;
constexpr std::uint64_t kKeyMask = (std::uint64_t{1} << kKeyBits) - 1;
constexpr std::uint64_t kLastMinute = 24 * 64 + 60 + 1;
static_assert(kLastMinute < (1u << kMinuteBits) && 101 < (1u << (64 - kKeyBits - kMinuteBits)));

// The number of the day of the header's date at `date` (MM?DD?YY, the year two digits).
[[gnu::always_inline]] inline std::uint64_t day_number(const char* date, const HeaderBounds& bounds) {
  const std::uint64_t place = bounds.year_place[(date[6] - '0') * 10 + (date[7] - '0')];
  std::uint64_t word;
  std::memcpy(&word, date, 8);
  // Only a byte with bit 6 set may be a capital: a date in digits needs no folding.
  if ((word & 0x4040404040404040ull) != 0) word = fold_capitals(word);
  return (place << kKeyBits | first_highest(word) >> (64 - kKeyBits)) << kMinuteBits;
}

// --- Digits ----------------------------------------------------------------------------

// The digit-pair step of reading digits a word at a time: with the digits' values in the
// bytes of `w`, the first lowest (load_word), byte k of the result holds 10 times byte k
// plus byte k + 1, the value of the pair that begins there.
constexpr std::uint64_t sum_digit_pairs(std::uint64_t w) { return w * 10 + (w >> 8); }

// The value of the 1 to 8 digits at `p`, which has 8 bytes to read (the slack covers
// them): the digits as the top bytes of a word, then summed in pairs, fours and eights
// (at most eight digits: no wrap in 32 bits). The same as read_number gives for them.
[[gnu::always_inline]] inline std::uint16_t value_of_digits(const char* p, int digits) {
  std::uint64_t w = (load_word(p) - 0x3030303030303030ull) << (8 * (8 - digits));
  w = sum_digit_pairs(w);
  w = ((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
      32;
  return static_cast<std::uint16_t>(w);
}

// The same for 1 to 4 digits, the common case, in the low 32 bits: summed in pairs and
// then the two pairs.
[[gnu::always_inline]] inline std::uint16_t value_of_few_digits(const char* p, int digits) {
  std::uint32_t w = static_cast<std::uint32_t>(load_word(p));
  w = (w - 0x30303030u) << (8 * (4 - digits));
  w = static_cast<std::uint32_t>(sum_digit_pairs(w));
  return static_cast<std::uint16_t>(((w & 0x00FF00FFu) * ((100u << 16) + 1)) >> 16);
}

// The value of `count` (0 to 8) digits at `p`, 8 bytes to read, by the form that fits.
[[gnu::always_inline]] inline std::uint16_t value_of_digits_at(const char* p, int count) {
  return count == 0 ? 0 : count <= 4 ? value_of_few_digits(p, count) : value_of_digits(p, count);
}

// The bracket's number, as the rule reads it: read_number over the rest of the line after
// the "[", its low 16 bits. The faster readers of the vector kernels give the same.
inline std::uint16_t bracket_number_read(const char* text, std::size_t n, long bracket) {
  return static_cast<std::uint16_t>(read_number(text + bracket + 1, text + n));
}

// --- Time ------------------------------------------------------------------------------

// The time is read from columns 0 and 1 and 3 and 4 by read_number, as 16-bit numbers,
// so that a negative one is above every limit. Mostly they are four digits: then read a
// word at a time.

// Columns 0, 1, 3 and 4 are digits: 3 in their high four bits, at most 9 in their low.
[[gnu::always_inline]] inline bool time_in_digits(const char* text) {
  const std::uint64_t w = load_word(text);
  constexpr std::uint64_t kHigh = 0xF0F000F0F0ull, kThrees = 0x3030003030ull;
  return ((w & kHigh) == kThrees) & (((w + 0x0606000606ull) & kHigh) == kThrees);
}

// The time of a header whose time_in_digits holds: the four digits' values in one word,
// each pair summed at once. True when the time is in range.
[[gnu::always_inline]] inline bool time_of_digits(const char* text, SessionHeader* header) {
  const std::uint64_t w = sum_digit_pairs(load_word(text) & 0x0F0F000F0Full);
  header->start_hour = static_cast<std::uint16_t>(w & 0xFF);
  header->start_minute = static_cast<std::uint16_t>(w >> 24 & 0xFF);
  return header->start_hour <= kLatestHour && header->start_minute <= kLatestMinute;
}

// The time as the rule reads it, any characters in its columns.
[[gnu::always_inline]] inline bool time_read(const char* text, SessionHeader* header) {
  header->start_hour = static_cast<std::uint16_t>(read_number(text, text + 2));
  header->start_minute = static_cast<std::uint16_t>(read_number(text + 3, text + 5));
  return header->start_hour <= kLatestHour && header->start_minute <= kLatestMinute;
}

[[gnu::always_inline]] inline bool read_time(const char* text, SessionHeader* header) {
  return time_in_digits(text) ? time_of_digits(text, header) : time_read(text, header);
}

// --- Name ------------------------------------------------------------------------------

// The name runs from the name column up to the first "[" after it (at `bracket`), at most
// 25 characters, filled with spaces; nothing trimmed.
[[gnu::always_inline]] inline std::size_t name_size(long bracket) {
  const std::size_t size = static_cast<std::size_t>(bracket) - kNameColumn;
  return size > UserName::kSize ? UserName::kSize : size;
}

inline void put_name_plainly(const char* text, long bracket, SessionHeader* header) {
  std::memset(header->user_name.chars, ' ', UserName::kSize);
  std::memcpy(header->user_name.chars, text + kNameColumn, name_size(bracket));
}

// --- The steps -------------------------------------------------------------------------

// What the steps come to: a verdict, or, on a path that answers from the places of the
// line's bytes, the line handed over to the searched questions, for a line of a rare kind
// (see PlacedLine). The searched questions give every line its verdict.
class Outcome {
 public:
  constexpr Outcome(HeaderVerdict verdict) : value_(static_cast<int>(verdict)) {}
  static constexpr Outcome handed_over() { return Outcome(-1); }
  constexpr bool is_handed_over() const { return value_ < 0; }
  constexpr HeaderVerdict verdict() const { return static_cast<HeaderVerdict>(value_); }

 private:
  constexpr explicit Outcome(int value) : value_(value) {}
  int value_;
};

// The line's questions asked one by one, for a line of any length, with a kernel's ways
// (`Bytes`) of finding a byte in [p, end) (nullptr when it is not there) and a phrase in
// the line (as `contains` does), of putting the name and of reading the bracket's
// number. The text has slack (see parse_session_header).
template <typename Bytes>
struct SearchedLine {
  static constexpr bool kHandsOverRareLines = false;
  const char* text;
  std::size_t n;

  [[gnu::always_inline]] long find(std::size_t from, char c) const {
    if (from >= n) return -1;
    const char* at = Bytes::find(text + from, text + n, c);
    return at == nullptr ? -1 : at - text;
  }
  [[gnu::always_inline]] bool event_entry() const { return Bytes::contains(text, n, "Schedule Event", 10); }
  // The date's separator is the last of "-", "/", "." whose first occurrence has the same
  // character again three places on.
  long date(SessionHeader* header) const {
    long at = -1;
    for (char separator : {'-', '/', '.'}) {
      const long first = find(0, separator);
      if (first >= 0 && static_cast<std::size_t>(first) + 3 < n && text[first + 3] == separator) {
        header->date_separator = separator;
        at = first;
      }
    }
    return take_date(text, n, at, header);
  }
  bool time(SessionHeader* header) const { return read_time(text, header); }
  long bracket() const { return find(kNameColumn, '['); }
  [[gnu::always_inline]] void name(long bracket, SessionHeader* header) const {
    Bytes::put_name(text, n, bracket, header);
  }
  // After the name: the tally's input ends at its first byte 26, so a name holding one
  // would hide every tally line after its own.
  [[gnu::always_inline]] bool end_mark_in_name(long bracket) const {
    return Bytes::find(text + kNameColumn, text + kNameColumn + name_size(bracket), kEndOfFileMark) != nullptr;
  }
  [[gnu::always_inline]] bool local() const { return Bytes::contains(text, n, "locally", 6); }
  int bracket_number(long bracket) const { return Bytes::bracket_number(text, n, bracket); }
};

// The line's questions answered from the places of the bytes they are about, found by a
// kernel's vector compares in one pass over a line of kPlacedMin to 64 characters (the 64
// columns from its start lie within its slack): a bit for each column. The rare
// questions ("Schedule Event", "locally", a byte 26 in the name) are searched for only
// when a byte they need ("v", "y", byte 26) stands in the line: names stand in capitals.
//
// A line of a rare kind (a date the separators' places do not show, a time not in
// digits, a bracketed number with a sign or of more than eight digits) is handed over to
// the searched questions: with no call left in the judge but that one, at its end, it
// keeps its values in the registers a call may change, and saves few of the others.
constexpr std::size_t kPlacedMin = 48;
template <typename Searched>
struct PlacedLine {
  static constexpr bool kHandsOverRareLines = true;
  const char* text;
  std::size_t n;
  std::uint64_t dash, slash, dot, bracket_bits, rare;

  [[gnu::always_inline]] bool event_entry() const { return rare != 0 && Searched{text, n}.event_entry(); }
  // The column of the date's first separator, or -1: the places' form of
  // SearchedLine::date's choice.
  long separator_column(SessionHeader* header) const {
    // A separator's first place counts when the place three on holds it too: its lowest
    // bit is also a bit of the places three before one. Of those that count, "." wins
    // over "/" and "/" over "-": picked by masks rather than branches, as a board's
    // separators come in no order.
    auto counted = [](std::uint64_t places) { return places & (0 - places) & (places >> 3); };
    const std::uint64_t by_dot = counted(dot), by_slash = counted(slash), by_dash = counted(dash);
    std::uint64_t first = by_dash;
    char separator = '-';
    if (by_slash != 0) first = by_slash, separator = '/';
    if (by_dot != 0) first = by_dot, separator = '.';
    if (first == 0) return -1;
    header->date_separator = separator;
    return std::countr_zero(first);
  }
  long date(SessionHeader* header) const { return take_date(text, n, separator_column(header), header); }
  bool time_in_digits() const { return header_judge::time_in_digits(text); }
  bool time(SessionHeader* header) const { return time_of_digits(text, header); }
  long bracket() const {
    const std::uint64_t after_time = bracket_bits & (~std::uint64_t{0} << kNameColumn);
    return after_time == 0 ? -1 : std::countr_zero(after_time);
  }
  [[gnu::always_inline]] void name(long bracket, SessionHeader* header) const {
    Searched{text, n}.name(bracket, header);
  }
  [[gnu::always_inline]] bool end_mark_in_name(long bracket) const {
    return rare != 0 && Searched{text, n}.end_mark_in_name(bracket);
  }
  [[gnu::always_inline]] bool local() const { return rare != 0 && Searched{text, n}.local(); }
};

// The header test's steps, in their order, with the line's questions answered by `line`.
// The header is not the line's text: its stores need not be read back from the text's
// places.
template <typename Questions>
[[gnu::always_inline]] inline Outcome judge(const Questions& line, const HeaderRules& rules,
                                            const HeaderBounds& bounds, SessionHeader* __restrict header) {
  const char* const text = line.text;
  const std::size_t n = line.n;

  // Names stand in capitals: the small "v" and "y" are rare in a header.
  if (line.event_entry()) return HeaderVerdict::event_entry;

  long date = line.date(header);
  if (date < 0) {
    if constexpr (Questions::kHandsOverRareLines) return Outcome::handed_over();
    date = find_date_of_digits(text, n, header);
  }
  if (date < 0) return HeaderVerdict::no_date;
  // The years first, so two-digit years compare across a turn of the century; then the
  // keys as text, with the stamp's and run's keys of the header's separator.
  const std::size_t by_separator = static_cast<unsigned char>(header->date_separator - '-');
  const std::uint64_t day = day_number(text + date, bounds);
  if (day < bounds.stamp_day[by_separator]) return HeaderVerdict::older_than_stamp;

  if constexpr (Questions::kHandsOverRareLines) {
    if (!line.time_in_digits()) return Outcome::handed_over();
  }
  if (!line.time(header)) return HeaderVerdict::time_out_of_range;
  // On the stamp's own day, only a session that began in a later minute is new.
  const std::uint64_t minute = day | (std::uint64_t{header->start_hour} * 64 + header->start_minute + 1);
  if (minute <= bounds.stamp_minute[by_separator]) return HeaderVerdict::not_after_stamp;
  // A session that began after this run started is left for the first run that starts
  // in or after its minute; counted now, it would be newer than every stamp to come and
  // be counted again by every run.
  if (minute > bounds.run_minute[by_separator]) return HeaderVerdict::after_run;

  const long bracket = line.bracket();
  if (bracket < 0) return HeaderVerdict::no_bracket;
  line.name(bracket, header);
  if (line.end_mark_in_name(bracket)) return HeaderVerdict::end_mark_in_name;

  header->is_local = line.local();
  if (header->is_local && rules.leave_out_local) return HeaderVerdict::local_session;

  if (static_cast<std::size_t>(bracket) > kLastBracketColumn) return HeaderVerdict::bracket_too_far;
  const int number = line.bracket_number(bracket);
  if constexpr (Questions::kHandsOverRareLines) {
    if (number < 0) return Outcome::handed_over();
  }
  header->bracket_number = static_cast<std::uint16_t>(number);
  return header->bracket_number < rules.bracket_limit ? HeaderVerdict::counts : HeaderVerdict::bracket_too_high;
}

}  // namespace veltrix::header_judge
