#include "log/session_header.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define VELTRIX_HEADER_AVX2 1
#endif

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
// small letter's code (bit 5) in all eight at once (fold_capitals).
[[gnu::always_inline]] inline std::uint64_t fold_capitals(std::uint64_t word) {
  constexpr std::uint64_t kEach = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = word & ~kHigh;
  const std::uint64_t from_a = low7 + (0x80 - 'A') * kEach;      // bit 7: at least 'A'
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kEach;  // bit 7: beyond 'Z'
  const std::uint64_t capitals = from_a & ~past_z & ~word & kHigh;
  return word | capitals >> 2;
}

// A word of eight characters as loaded, with the first in the highest byte.
[[gnu::always_inline]] inline std::uint64_t first_highest(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

[[gnu::always_inline]] inline std::uint64_t folded_key(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return first_highest(fold_capitals(word));
}

// The first column of `c` in the text from `from` on, or -1. The text has slack (see
// parse_session_header).
long find(const char* text, std::size_t from, std::size_t length, char c) {
  if (from >= length) return -1;
  const char* at = find_byte_with_slack(text + from, text + length, c);
  return at == nullptr ? -1 : at - text;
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

// Step 1, once the date's separator and its first column are chosen (see the two ways of
// choosing below; `at` is -1 when none was): all eight characters must lie inside the
// line, the year being two digits. Returns the date's first column, or -1.
[[gnu::always_inline]] inline long take_date(const char* text, std::size_t n, long at, SessionHeader* header) {
  if (at < 2 || static_cast<std::size_t>(at) + 5 >= n) return -1;
  const char* date = text + at - 2;
  // A year that is not two digits has no place in the century window.
  if ((int{is_digit(date[6])} & int{is_digit(date[7])}) == 0) return -1;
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

// The dates and minutes the test puts in order, as numbers (see HeaderBounds), highest
// part first: the place of the two-digit year in the run's century window (7 bits, 1 to
// 100 for a header; a stored date of a year before the window has 0, after it 101), the
// date's month, separator and day as text, A to Z taken as a to z (40 bits), and the
// minute as hour * 64 + minute + 1 (11 bits; 0 in the number of a day alone).
//
// Measured (cachegrind, the default board: 1M headers): 15 instructions a header fewer
// than comparing the window's year and then the key picked by the separator, for the
// stamp and again for the run, and 1.35M of the run's 6.2M mispredicts fewer.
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
  // Measured with the key's bytes moved by a rotate (cachegrind, the default board): 19
  // instructions a header fewer than folding every date and moving the bytes one by one.
  if ((word & 0x4040404040404040ull) != 0) word = fold_capitals(word);
  return (place << kKeyBits | first_highest(word) >> (64 - kKeyBits)) << kMinuteBits;
}

// The minute of a header whose time is in range.
[[gnu::always_inline]] inline std::uint64_t minute_number(const SessionHeader& header) {
  return std::uint64_t{header.start_hour} * 64 + header.start_minute + 1;
}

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

// Step 3: the time from columns 0 and 1 and 3 and 4, as 16-bit numbers, so that a
// negative one is above every limit.
// Two digits, the common case, are read here; anything else as read_number reads it.
[[gnu::always_inline]] inline std::uint16_t read_two_digits(const char* text) {
  if (is_digit(text[0]) && is_digit(text[1])) {
    return static_cast<std::uint16_t>((text[0] - '0') * 10 + (text[1] - '0'));
  }
  return static_cast<std::uint16_t>(read_number(text, text + 2));
}

[[gnu::always_inline]] inline bool read_time(const char* text, SessionHeader* header) {
  header->start_hour = read_two_digits(text);
  header->start_minute = read_two_digits(text + 3);
  return header->start_hour <= kLatestHour && header->start_minute <= kLatestMinute;
}

// Step 4: the name, from the name column up to the first "[" after it (at `bracket`), at
// most 25 characters, filled with spaces; nothing trimmed.
[[gnu::always_inline]] inline void put_name(const char* text, [[maybe_unused]] std::size_t n, long bracket,
                                         SessionHeader* header) {
  std::size_t name_size = static_cast<std::size_t>(bracket) - kNameColumn;
  if (name_size > UserName::kSize) name_size = UserName::kSize;
  char* const name = header->user_name.chars;
#if defined(__SSE2__)
  // Two loads of 16 from the name column, blended with spaces by a window of a mask: a
  // copy of a varying size is a library call. The slack covers the 32 bytes read.
  static_assert(UserName::kSize > 16 && UserName::kSize <= 32);
  if (n + kLineSlack >= kNameColumn + 32) {
    alignas(16) static constexpr unsigned char kKeep[64] = {
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    constexpr std::size_t kSecond = UserName::kSize - 16;
    const char* const from = text + kNameColumn;
    // Mostly the names are padded up to a "[" in one column past the name's 25: the two
    // loads stored as they are. Measured (cachegrind, the default board: 1M headers): 10
    // instructions a header fewer than blending them with spaces.
    if (name_size == UserName::kSize) {
      std::memcpy(name, from, 16);
      std::memcpy(name + kSecond, from + kSecond, 16);
      return;
    }
    const __m128i spaces = _mm_set1_epi8(' ');
    for (std::size_t at : {std::size_t{0}, kSecond}) {
      const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 32 - name_size + at));
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(name + at),
                       _mm_or_si128(_mm_and_si128(keep, chars), _mm_andnot_si128(keep, spaces)));
    }
    return;
  }
#endif
  std::memset(name, ' ', UserName::kSize);
  std::memcpy(name, text + kNameColumn, name_size);
}

// After the name: the tally's input ends at its first byte 26, so a name holding one would
// hide every tally line after its own.
[[gnu::always_inline]] inline bool name_holds_end_mark(const char* text, long bracket) {
  std::size_t name_size = static_cast<std::size_t>(bracket) - kNameColumn;
  if (name_size > UserName::kSize) name_size = UserName::kSize;
  return find_byte_with_slack(text + kNameColumn, text + kNameColumn + name_size, kEndOfFileMark) !=
         nullptr;
}

// The bracket's number, as read_number reads the rest of the line after the "[": the
// common case, blanks and then digits, read here.
std::uint16_t read_bracket_number_plainly(const char* text, std::size_t n, long bracket) {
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

// The value of the 1 to 8 digits at `p`, which has 8 bytes to read (the slack covers
// them): the digits as the top bytes of a word, the first lowest, then summed in pairs,
// fours and eights (at most eight digits: no wrap in 32 bits).
[[gnu::always_inline]] inline std::uint16_t value_of_digits(const char* p, int digits) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  w = (w - 0x3030303030303030ull) << (8 * (8 - digits));
  w = w * 10 + (w >> 8);
  w = ((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
  return static_cast<std::uint16_t>(w);
}

// The same for 1 to 4 digits, the common case, in 32 bits: summed in pairs and then the
// two pairs. Measured (cachegrind, the default board: 1M headers, brackets of 1 to 3
// digits): 5 instructions a header fewer than value_of_digits.
[[gnu::always_inline]] inline std::uint16_t value_of_few_digits(const char* p, int digits) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  w = (w - 0x30303030u) << (8 * (4 - digits));
  w = w * 10 + (w >> 8);
  return static_cast<std::uint16_t>(((w & 0x00FF00FFu) * ((100u << 16) + 1)) >> 16);
}

#if defined(__SSE2__)
// The same for up to eight blanks and digits together, the common case, without a loop:
// the 16 bytes after the "[" are classed at once and the digits read eight at a time.
// False when the number is not of that kind.
[[gnu::always_inline]] inline bool read_bracket_number_at_once(const char* text, std::size_t n, long bracket,
                                 std::uint16_t* number) {
  const char* const p = text + bracket + 1;  // the slack covers the 16 bytes
  const std::size_t valid = n - static_cast<std::size_t>(bracket) - 1;
  const std::uint32_t in_line = valid >= 16 ? 0xFFFFu : (1u << valid) - 1;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const std::uint32_t blank = in_line & static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
  // A digit d less '0' is at most 9 as an unsigned byte.
  const __m128i less_zero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const std::uint32_t digit = in_line & static_cast<std::uint32_t>(_mm_movemask_epi8(
                                            _mm_cmpeq_epi8(_mm_min_epu8(less_zero, _mm_set1_epi8(9)), less_zero)));
  const int blanks = std::countr_zero(~blank);
  const int digits = std::countr_zero(~(digit >> blanks));
  if (blanks + digits > 8) return false;
  if (static_cast<std::size_t>(blanks) < valid && (p[blanks] == '+' || p[blanks] == '-')) return false;
  *number = digits == 0 ? 0 : digits <= 4 ? value_of_few_digits(p + blanks, digits) : value_of_digits(p + blanks, digits);
  return true;
}
#endif

[[gnu::always_inline]] inline std::uint16_t read_bracket_number(const char* text, std::size_t n, long bracket) {
#if defined(__SSE2__)
  std::uint16_t number;
  if (read_bracket_number_at_once(text, n, bracket, &number)) return number;
#endif
  return read_bracket_number_plainly(text, n, bracket);
}

// The header test asks the line the same few questions whatever its path: where the date
// is, where the bracket after the name is, and whether a rare phrase or byte occurs. Two
// ways of answering them follow, and one sequence of steps (judge) that asks them.

// Answers by searching the text for each question, sixteen bytes a compare: for a line
// of any length. The text has slack (see parse_session_header).
struct SearchedLine {
  static constexpr bool kLeavesRareLines = false;
  const char* text;
  std::size_t n;

  bool event_entry() const { return contains_with_slack(text, n, "Schedule Event", 10); }
  // The date's separator is the last of "-", "/", "." whose first occurrence has the same
  // character again three places on.
  long date(SessionHeader* header) const {
    long at = -1;
    for (char separator : {'-', '/', '.'}) {
      const long first = find(text, 0, n, separator);
      if (first >= 0 && static_cast<std::size_t>(first) + 3 < n && text[first + 3] == separator) {
        header->date_separator = separator;
        at = first;
      }
    }
    return take_date(text, n, at, header);
  }
  long bracket() const { return find(text, kNameColumn, n, '['); }
  bool end_mark_in_name(long bracket) const { return name_holds_end_mark(text, bracket); }
  bool local() const { return contains_with_slack(text, n, "locally", 6); }
  bool time(SessionHeader* header) const { return read_time(text, header); }
  std::uint16_t bracket_number(long bracket) const { return read_bracket_number(text, n, bracket); }
};

#if defined(__SSE2__)
// Answers from the places of the bytes the questions are about, found in one pass of
// vector compares (the walk's path: thirty-two or sixteen bytes a compare) over a line
// of kPlacedMin to 64 characters (the 64 columns from its start lie within its slack): a
// bit for each column. The rare questions ("Schedule Event", "locally", a byte 26 in the
// name) are searched for only when a byte they need ("v", "y", byte 26) stands in the
// line: names stand in capitals.
//
// Measured (cachegrind, a board of 250k sessions): 22 fewer instructions a header than
// searching question by question with the sixteen-byte compares (with the date key, the
// name and the bracket's number read without loops), 58 fewer with the thirty-two-byte
// ones; the whole run 4% fewer, 2 to 3% less time (alternating rounds).
//
// A line of a rare kind (a date the separators' places do not show, a time not in
// digits, a bracketed number with a sign or of more than eight digits) is left to the
// searched questions: with no call left but that one, at its end, a judge keeps its
// values in the registers a call may change, and saves and restores few of the others. Measured (cachegrind, the default
// board: 1M headers, the AVX2 path): 19 instructions a header fewer than reading such
// lines here (887.6M to 868.4M a run): three registers saved in place of six, and no
// stack aligned for the vectors kept across a copy's call.
constexpr std::size_t kPlacedMin = 48;
struct PlacedLine {
  static constexpr bool kLeavesRareLines = true;
  const char* text;
  std::size_t n;
  std::uint64_t dash, slash, dot, bracket_bits, rare;

  bool event_entry() const { return rare != 0 && SearchedLine{text, n}.event_entry(); }
  // The column of the date's first separator, or -1.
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
  long bracket() const {
    const std::uint64_t after_time = bracket_bits & (~std::uint64_t{0} << kNameColumn);
    return after_time == 0 ? -1 : std::countr_zero(after_time);
  }
  bool end_mark_in_name(long bracket) const { return rare != 0 && name_holds_end_mark(text, bracket); }
  bool local() const { return rare != 0 && SearchedLine{text, n}.local(); }
  // Once time_in_digits holds: the four digits' values (their low four bits) in one word,
  // each pair summed by one multiply and shift. Measured (cachegrind, the default board: 1M headers): 1.8
  // instructions a header fewer than reading the digits one by one.
  bool time(SessionHeader* header) const {
    std::uint64_t w;
    std::memcpy(&w, text, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    w &= 0x0F0F000F0Full;
    w = w * 10 + (w >> 8);
    header->start_hour = static_cast<std::uint16_t>(w & 0xFF);
    header->start_minute = static_cast<std::uint16_t>(w >> 24 & 0xFF);
    return header->start_hour <= kLatestHour && header->start_minute <= kLatestMinute;
  }
};

// The columns past the line's end set to 0, a byte no question is about: the window of
// a mask from kInLineWindow + 64 - n.
alignas(32) constexpr unsigned char kInLineWindow[128] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// The 64 columns from the line's start, sixteen a compare.
//
// Measured (cachegrind, the default board: 1M headers, the walk held to this path): 15
// instructions a header fewer (1277.2M to 1262.4M a run) than masking each byte's places
// with the line's columns and reading the lines of a rare kind here. A mask of the
// digits among the 64 columns, as the AVX2 path has, cost 19 more a header than reading
// the time and the bracket apart.
struct PlacedLineSse2 : PlacedLine {
  // Bytes 0, 1, 3 and 4 are digits: 3 in their high four bits, at most 9 in their low.
  bool time_in_digits() const {
    std::uint64_t w;
    std::memcpy(&w, text, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    constexpr std::uint64_t kHigh = 0xF0F000F0F0ull, kThrees = 0x3030003030ull;
    return ((w & kHigh) == kThrees) & (((w + 0x0606000606ull) & kHigh) == kThrees);
  }
  // -1 for a number the searched questions read.
  int bracket_number(long bracket) const {
    std::uint16_t number;
    return read_bracket_number_at_once(text, n, bracket, &number) ? number : -1;
  }
};

inline PlacedLineSse2 place_sse2(const char* text, std::size_t n) {
  __m128i part[4];
  const unsigned char* const window = kInLineWindow + 64 - n;
  for (int i = 0; i < 4; ++i) {
    part[i] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * i)));
  }
  auto bits = [&](auto&& test) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[0])))} |
           std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[1])))} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[2])))} << 32 |
           std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(part[3])))} << 48;
  };
  auto equal_to = [](char c) { return [c](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }; };
  PlacedLineSse2 line{{text, n, 0, 0, 0, 0, 0}};
  line.dash = bits(equal_to('-'));
  line.slash = bits(equal_to('/'));
  line.dot = bits(equal_to('.'));
  line.bracket_bits = bits(equal_to('['));
  line.rare = bits([](__m128i x) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('v')), _mm_cmpeq_epi8(x, _mm_set1_epi8('y'))),
                        _mm_cmpeq_epi8(x, _mm_set1_epi8(kEndOfFileMark)));
  });
  return line;
}

#if defined(VELTRIX_HEADER_AVX2)
// The same, thirty-two columns a compare, with the whole test built for the processor's
// thirty-two-byte compares so that the places stay in registers. The columns past the
// line's end are set to 0 (a byte no question is about) by a window of a mask, the
// compares' bytes are read from memory with the compares, and the three rare bytes, whose
// low four bits differ, are found by one lookup of the byte each low four bits would be.
//
// Measured (cachegrind, the default board: 1M headers): 26 instructions a header fewer
// than placing the bytes in a call of its own (a broadcast, a compare pair and a mask of
// the line's columns for each byte, 91 instructions) and reading the time's and the
// bracket's digits apart; the test, from its call to its verdict, about 276 a header. The
// judge's own function (callgrind) then took 257 a header, and 214 since the rare lines
// are handed over and the time, the year's digits and short numbers are read in words.
// Byte i of each sixteen: the rare byte whose low four bits are i, else 128, which no
// byte below 128 equals (and a byte from 128 up looks up 0).
alignas(32) constexpr unsigned char kRareByOwnLowBits[32] = {
    128, 128, 128, 128, 128, 128, 'v', 128, 128, 'y', kEndOfFileMark, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 'v', 128, 128, 'y', kEndOfFileMark, 128, 128, 128, 128, 128};
static_assert(('v' & 15) == 6 && ('y' & 15) == 9 && (kEndOfFileMark & 15) == 10);
// Thirty-two of each byte the places are of, '-', '/', '.', '[', then of '0' and of 9
// (a digit less '0' is at most 9).
template <std::size_t size>
constexpr auto each32(const char (&bytes)[size]) {
  std::array<char, 32 * (size - 1)> each{};
  for (std::size_t i = 0; i < each.size(); ++i) each[i] = bytes[i / 32];
  return each;
}
alignas(32) constexpr auto kEach32 = each32("-/.[0\x09");
// Byte i of each sixteen: the blank (a space or a tab) whose low four bits are i, else
// 128, as above.
alignas(32) constexpr unsigned char kBlankByOwnLowBits[32] = {
    ' ', 128, 128, 128, 128, 128, 128, 128, 128, '\t', 128, 128, 128, 128, 128, 128,
    ' ', 128, 128, 128, 128, 128, 128, 128, 128, '\t', 128, 128, 128, 128, 128, 128};
static_assert((' ' & 15) == 0 && ('\t' & 15) == 9);

// The thirty-two bytes at `p`, read as a compare's operand: the compiler would otherwise
// make each constant afresh from a register, three instructions in place of none.
__attribute__((target("avx2"))) inline const __m256i* opaque(const void* p) {
  asm("" : "+r"(p));
  return static_cast<const __m256i*>(p);
}

__attribute__((target("avx2"))) inline std::uint64_t columns_avx2(__m256i low, __m256i high, const __m256i* key) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, _mm256_load_si256(key))))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, _mm256_load_si256(key))))} << 32;
}

// The line's places, its columns kept for the blanks, and a mask of the digits among
// the 64 columns: the time's four digits, and the blanks and digits after the "[", are
// told from it.
struct PlacedLineAvx2 : PlacedLine {
  __m256i low, high;
  std::uint64_t digits;

  // Step 1 as take_date takes it, the year's two digits told from the mask: the columns
  // past the line's end hold none. Measured (cachegrind, the default board: 1M headers):
  // 2 instructions a header fewer than reading the year's bytes.
  long date(SessionHeader* header) const {
    const long at = separator_column(header);
    if (at < 2 || (digits >> at >> 4 & 3) != 3) return -1;
    put_date_key(text + at - 2, header);
    return at - 2;
  }
  bool time_in_digits() const { return (digits & 0b11011) == 0b11011; }
  // The bracketed number, the line's blanks at `blanks_in_line`; -1 for a number the
  // searched questions read.
  [[gnu::always_inline]] int number_after(long bracket, std::uint64_t blanks_in_line) const {
    // The "[" stands in a column from 6 to 63: the columns after it, shifted by less than 64.
    const std::size_t from = static_cast<std::size_t>(bracket) + 1;
    const int blanks = std::countr_zero(~(blanks_in_line >> bracket >> 1));
    const int count = std::countr_zero(~(digits >> bracket >> 1 >> blanks));
    const char* const first = text + from + blanks;
    if (count == 0) {
      // No digit: the number is 0 unless a sign stands there, which read_number takes.
      if (from + static_cast<std::size_t>(blanks) < n && (*first == '+' || *first == '-')) return -1;
      return 0;
    }
    if (count > 8) return -1;
    return count <= 4 ? value_of_few_digits(first, count) : value_of_digits(first, count);
  }

  __attribute__((target("avx2"))) int bracket_number(long bracket) const {
    // The blanks by one lookup, as the rare bytes (a 0 past the line's end looks up a
    // space, which it is not). Measured (cachegrind, the default board: 1M headers): 2.6
    // instructions a header fewer than comparing with a space and a tab.
    const __m256i blank_table = _mm256_load_si256(opaque(kBlankByOwnLowBits));
    const std::uint64_t blanks_in_line =
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, low), low)))} |
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, high), high)))}
            << 32;
    return number_after(bracket, blanks_in_line);
  }
};

__attribute__((target("avx2"))) inline PlacedLineAvx2 place_avx2(const char* text, std::size_t n) {
  const unsigned char* const window = kInLineWindow + 64 - n;
  const __m256i low = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window)));
  const __m256i high = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32)));
  const __m256i rare_table = _mm256_load_si256(opaque(kRareByOwnLowBits));
  const __m256i* const each = opaque(kEach32.data());
  const __m256i rare = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(rare_table, low), low),
                                       _mm256_cmpeq_epi8(_mm256_shuffle_epi8(rare_table, high), high));
  // A digit less '0' is at most 9 as an unsigned byte; a 0 past the line's end is not.
  const __m256i zero = _mm256_load_si256(each + 4), nine = _mm256_load_si256(each + 5);
  const __m256i low_less_zero = _mm256_sub_epi8(low, zero), high_less_zero = _mm256_sub_epi8(high, zero);
  const std::uint64_t digits =
      std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_min_epu8(low_less_zero, nine), low_less_zero)))} |
      std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_min_epu8(high_less_zero, nine), high_less_zero)))} << 32;
  return PlacedLineAvx2{{text, n, columns_avx2(low, high, each), columns_avx2(low, high, each + 1),
                         columns_avx2(low, high, each + 2), columns_avx2(low, high, each + 3),
                         static_cast<std::uint64_t>(!_mm256_testz_si256(rare, rare))},
                        low,
                        high,
                        digits};
}
#endif
#endif

// Not a verdict: what the steps return when `line` leaves the line to the searched
// questions (a line of a rare kind, see PlacedLineAvx2). Those give every line its
// verdict, and ask the same steps in the same order, so the fields the steps set before
// the hand-over are set again to the same values.
constexpr HeaderVerdict kLeftToSearch = static_cast<HeaderVerdict>(-1);

// The header test's steps, in their order, with the line's questions answered by `line`.
// The header is not the line's text: its stores need not be read back from the text's
// places. Measured (cachegrind, the default board: 1M headers): 1.7 instructions a header
// fewer, the date's bytes loaded once.
template <typename Questions>
[[gnu::always_inline]] inline HeaderVerdict judge(const Questions& line, const HeaderRules& rules, const HeaderBounds& bounds,
                    SessionHeader* __restrict header) {
  const char* const text = line.text;
  const std::size_t n = line.n;

  // Names stand in capitals: the small "v" and "y" are rare in a header.
  if (line.event_entry()) return HeaderVerdict::event_entry;

  long date = line.date(header);
  if (date < 0) {
    if constexpr (Questions::kLeavesRareLines) return kLeftToSearch;
    date = find_date_of_digits(text, n, header);
  }
  if (date < 0) return HeaderVerdict::no_date;
  // The years first, so two-digit years compare across a turn of the century; then the
  // keys as text, with the stamp's and run's keys of the header's separator.
  const std::size_t by_separator = static_cast<unsigned char>(header->date_separator - '-');
  const std::uint64_t day = day_number(text + date, bounds);
  if (day < bounds.stamp_day[by_separator]) return HeaderVerdict::older_than_stamp;

  if constexpr (Questions::kLeavesRareLines) {
    if (!line.time_in_digits()) return kLeftToSearch;
  }
  if (!line.time(header)) return HeaderVerdict::time_out_of_range;
  // On the stamp's own day, only a session that began in a later minute is new.
  const std::uint64_t minute = day | minute_number(*header);
  if (minute <= bounds.stamp_minute[by_separator]) return HeaderVerdict::not_after_stamp;
  // A session that began after this run started is left for the first run that starts
  // in or after its minute; counted now, it would be newer than every stamp to come and
  // be counted again by every run.
  if (minute > bounds.run_minute[by_separator]) return HeaderVerdict::after_run;

  const long bracket = line.bracket();
  if (bracket < 0) return HeaderVerdict::no_bracket;
  put_name(text, n, bracket, header);
  if (line.end_mark_in_name(bracket)) return HeaderVerdict::end_mark_in_name;

  header->is_local = line.local();
  if (header->is_local && rules.leave_out_local) return HeaderVerdict::local_session;

  if (static_cast<std::size_t>(bracket) > kLastBracketColumn) return HeaderVerdict::bracket_too_far;
  const int number = line.bracket_number(bracket);
  if constexpr (Questions::kLeavesRareLines) {
    if (number < 0) return kLeftToSearch;
  }
  header->bracket_number = static_cast<std::uint16_t>(number);
  return header->bracket_number < rules.bracket_limit ? HeaderVerdict::counts
                                                      : HeaderVerdict::bracket_too_high;
}

// Lines outside the placed range are rare: their judge is kept out of the walk's loop.
__attribute__((noinline)) HeaderVerdict judge_searched(const char* text, std::size_t n,
                                                       const HeaderRules& rules, const HeaderBounds& bounds,
                                                       SessionHeader* header) {
  return judge(SearchedLine{text, n}, rules, bounds, header);
}

#if defined(__SSE2__)
__attribute__((noinline)) HeaderVerdict judge_placed_sse2(const char* text, std::size_t n, const HeaderRules& rules,
                                                          const HeaderBounds& bounds, SessionHeader* header) {
  if (n < kPlacedMin || n > 64) __builtin_unreachable();
  const HeaderVerdict verdict = judge(place_sse2(text, n), rules, bounds, header);
  if (verdict == kLeftToSearch) [[unlikely]] return judge_searched(text, n, rules, bounds, header);
  return verdict;
}
#endif

#if defined(VELTRIX_HEADER_AVX2)
__attribute__((target("avx2"), noinline)) HeaderVerdict judge_placed_avx2(
    const char* text, std::size_t n, const HeaderRules& rules, const HeaderBounds& bounds,
    SessionHeader* header) {
  if (n < kPlacedMin || n > 64) __builtin_unreachable();
  const HeaderVerdict verdict = judge(place_avx2(text, n), rules, bounds, header);
  if (verdict == kLeftToSearch) [[unlikely]] return judge_searched(text, n, rules, bounds, header);
  return verdict;
}
#endif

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
    bounds.run_minute[i] = stored_day(rules.run_year, run_keys[i], separator, window_base) |
                           stored_minute(rules.run_time);
  }
  return bounds;
}

HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules,
                                   SessionHeader* header, MarkPath path) {
  return parse_session_header(line, rules, header_bounds(rules), header, path);
}

HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules,
                                   const HeaderBounds& bounds, SessionHeader* header,
                                   [[maybe_unused]] MarkPath path) {
  // The searches compare sixteen bytes at a time, past the text's end too: a read that
  // is not in a reader's buffer is copied first.
  char room[kLogReadCapacity + kLineSlack];
  std::unique_ptr<char[]> spare;
  const char* text = text_with_slack(line, room, sizeof room, spare);
  const std::size_t n = line.length;
#if defined(__SSE2__)
  static_assert(kLineSlack >= 16 && kPlacedMin + kLineSlack >= 64);
  if (path != MarkPath::portable && n >= kPlacedMin && n <= 64) {
#if defined(VELTRIX_HEADER_AVX2)
    if (path == MarkPath::avx2) return judge_placed_avx2(text, n, rules, bounds, header);
#endif
    return judge_placed_sse2(text, n, rules, bounds, header);
  }
#endif
  return judge_searched(text, n, rules, bounds, header);
}

}  // namespace veltrix
