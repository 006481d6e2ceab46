#include "log/activity_scan.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string_view>

// The walk reads the log as its reads of 85 would, without making them one by one. When
// the reader has filled its buffer, every place where a phrase may begin and every LF is
// marked, a bit for each byte (phrase_marks.h); the walk then splits off only the reads
// that hold a mark. A read of 85 takes at most 84 characters, so from a place where a
// read begins, the next reads of the same line begin every 84 bytes; after an LF a new
// read always begins (the LF ends the read that holds it, or is a read of its own when it
// falls one place too late). So the read that holds a byte begins at the last LF before
// it, or where the walk stands, plus a multiple of 84. A phrase holds no CR, LF or NUL:
// it counts in that read when it ends within the read's 84 bytes and no NUL comes before
// it in the read.
//
// On the default board (veltrix-make-board's: 1M sessions, 20k users, 115 MB of log) the
// whole walk, the log read from the page cache and every header judged, took 86 ms on the
// build machine (AMD EPYC) with the AVX2 kernels, 108 ms with the SSE2 ones and 297 ms
// with the plain ones (veltrix-bench-kernels, medians of 21 rounds).

namespace veltrix {
namespace {

using log_phrases::kAll;
using log_phrases::kMessageLeft;
using log_phrases::kSeparator;
static_assert(kAll[0] == kSeparator && kAll[1] == kMessageLeft);

// Characters one read of the log takes.
constexpr std::size_t kReadChars = kLogReadCapacity - 1;

// A mark is judged only with this much held past it, or the end of the input: the read
// that holds it (84 bytes and a CR LF), the read after that (the header candidate after
// a separator), and the bytes a mark's test compares.
constexpr std::size_t kLookahead = 256;
static_assert(kLookahead >= 2 * (kLogReadCapacity + 1) + kMarkReach);

// The walk needs room for what it keeps when it reads on (less than kLookahead and one
// read) and some more.
constexpr std::size_t kWalkBuffer = 1024;
static_assert(kWalkBuffer > kLookahead + kLogReadCapacity + kMarkBlock);

// The bytes past the marked blocks that the marking reads are the reader's zero padding.
static_assert(kMarkBlock - 1 + kMarkReach <= TextReader::kPadding);

// A phrase as three words to compare: the eight bytes at its start, in its middle and
// at its end (they overlap when it is shorter than 24).
struct PhraseWords {
  std::uint64_t word[3];
  std::uint8_t at[3];
};

// The eight bytes of `phrase` from `at` as a load of them gives them.
constexpr std::uint64_t word_at(std::string_view phrase, std::size_t at) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t byte = static_cast<unsigned char>(phrase[at + i]);
    word |= byte << (std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i));
  }
  return word;
}

constexpr std::array<PhraseWords, kAll.size()> kWords = [] {
  std::array<PhraseWords, kAll.size()> words{};
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    const std::size_t size = kAll[i].size();
    const std::size_t middle = size > 16 ? 8 : size - 8;
    const std::size_t at[3] = {0, middle, size - 8};
    for (int k = 0; k < 3; ++k) {
      words[i].at[k] = static_cast<std::uint8_t>(at[k]);
      words[i].word[k] = word_at(kAll[i], at[k]);
    }
  }
  return words;
}();
static_assert(log_phrases::kLongest <= 24 && [] {
  for (std::string_view phrase : kAll) {
    if (phrase.size() < 8) return false;
  }
  return true;
}());

// Whether the phrase of `w` begins at `at`: its three words compared.
[[gnu::always_inline]] inline bool words_at(const char* at, const PhraseWords& w) {
  std::uint64_t x, y, z;
  std::memcpy(&x, at + w.at[0], 8);
  std::memcpy(&y, at + w.at[1], 8);
  std::memcpy(&z, at + w.at[2], 8);
  return ((x ^ w.word[0]) | (y ^ w.word[1]) | (z ^ w.word[2])) == 0;
}

// The phrase that begins at a mark, as its place in kAll, or -1: the byte at the mark
// names the one phrase to compare (no two begin alike).
inline int phrase_at(const char* at) {
  const int phrase = log_phrases::phrase_of_first_byte(*at);
  if (phrase < 0) return -1;
  return words_at(at, kWords[static_cast<std::size_t>(phrase)]) ? phrase : -1;
}

// Whether phrase I of kAll begins at `at`: phrase_at for a phrase known in advance, its
// words and their places constants (the separator and "message left", the phrases of
// nearly every mark).
template <std::size_t I>
inline bool is_phrase(const char* at) {
  static constexpr PhraseWords w = kWords[I];
  return words_at(at, w);
}

// The first bit of `marks` for a byte in [from, to), or nullptr.
inline const char* first_marked(const LogScan& scan, const std::uint64_t* marks, const char* from, const char* to) {
  if (from >= to) return nullptr;
  std::size_t offset = static_cast<std::size_t>(from - scan.begin);
  std::size_t block = offset / kMarkBlock;
  std::uint64_t bits = marks[block] & (~std::uint64_t{0} << (offset % kMarkBlock));
  while (bits == 0) {
    ++block;
    if (scan.begin + block * kMarkBlock >= to) return nullptr;
    bits = marks[block];
  }
  const char* at = scan.begin + block * kMarkBlock + std::countr_zero(bits);
  return at < to ? at : nullptr;
}

// The walk marks the bytes held a stretch at a time, just ahead of where it judges marks,
// so that the bytes a read's tests look at are still in the processor's nearest cache.
constexpr std::size_t kStretchBlocks = 64;  // 4 KiB

// Marks the next stretch, and moves the place up to which marks may be judged: a mark is
// judged with the marks and LFs of kLookahead bytes after it at hand.
void mark_stretch(LogScan& scan) {
  const std::size_t blocks = (static_cast<std::size_t>(scan.end - scan.begin) + kMarkBlock - 1) / kMarkBlock;
  std::size_t from = static_cast<std::size_t>(scan.marked_to - scan.begin) / kMarkBlock;
  std::size_t count = blocks - from < kStretchBlocks ? blocks - from : kStretchBlocks;
  const bool nul_in_stretch = scan.kernels->mark_phrases(
      scan.marked_to, count, MarkWords{scan.phrase_marks + from, scan.line_feeds + from, scan.nuls + from});
  const char* const was_marked_to = scan.marked_to;
  from += count;
  scan.marked_to = scan.begin + from * kMarkBlock;
  // No NUL was found before the old end of the marks: look in the new stretch.
  if (scan.nul == was_marked_to) {
    const char* nul = nul_in_stretch ? first_marked(scan, scan.nuls, was_marked_to, scan.marked_to) : nullptr;
    scan.nul = nul != nullptr ? nul : scan.marked_to;
  }
  scan.judge_to = from == blocks                                                         ? scan.safe
                  : scan.marked_to - scan.safe > static_cast<std::ptrdiff_t>(kLookahead) ? scan.safe
                  : scan.marked_to - kLookahead > scan.begin ? scan.marked_to - kLookahead
                                                             : scan.begin;
}

// Takes the bytes the reader holds now.
void take_view(LogScan& scan) {
  const TextReader& log = *scan.log;
  scan.fill = log.fills();
  scan.begin_offset = log.position();
  scan.begin = scan.cursor = scan.search = log.held();
  scan.end = scan.begin + log.held_size();
  scan.last = log.input_ended();
  scan.safe = scan.last ? scan.end : log.held_size() > kLookahead ? scan.end - kLookahead : scan.begin;
  // The guard words (see activity_scan.h): a word before the first block, and two past
  // the last, empty, so that a search for the next mark or LF may look one block past
  // the last.
  const std::size_t blocks = (log.held_size() + kMarkBlock - 1) / kMarkBlock;
  for (std::uint64_t* words : {scan.phrase_marks, scan.line_feeds, scan.nuls}) {
    words[-1] = words[blocks] = words[blocks + 1] = 0;
  }
  scan.marked_to = scan.nul = scan.begin;
  mark_stretch(scan);
}

// The byte after the last LF in [from, at), or `from` when there is none.
inline const char* after_line_feed_before(const LogScan& scan, const char* from, const char* at) {
  const std::size_t first = static_cast<std::size_t>(from - scan.begin);
  const std::size_t to = static_cast<std::size_t>(at - scan.begin);
  const std::size_t first_block = first / kMarkBlock;
  std::size_t block = to / kMarkBlock;
  std::uint64_t bits = scan.line_feeds[block] & ((std::uint64_t{1} << (to % kMarkBlock)) - 1);
  for (;;) {
    if (block == first_block) bits &= ~std::uint64_t{0} << (first % kMarkBlock);
    if (bits != 0) return scan.begin + block * kMarkBlock + (63 - std::countl_zero(bits)) + 1;
    if (block == first_block) return from;
    bits = scan.line_feeds[--block];
  }
}

// Where the read that holds `at` begins: the walk stands where a read begins, and has
// judged every mark before `at`.
inline const char* read_holding(const LogScan& scan, const char* at) {
  const char* line = after_line_feed_before(scan, scan.cursor, at);
  return line + static_cast<std::size_t>(at - line) / kReadChars * kReadChars;
}

// The first NUL at or after `from` before the end of the marks, or that end: the walk
// splits no read that reaches it. The places asked about only move forward within one
// view, so one search serves until that NUL is passed: NULs are rare.
inline const char* first_nul(LogScan& scan, const char* from) {
  if (scan.nul < from) {
    const char* nul = first_marked(scan, scan.nuls, from, scan.marked_to);
    scan.nul = nul != nullptr ? nul : scan.marked_to;
  }
  return scan.nul;
}

// The read that begins at `at`; `from` is where its LF may first stand (no LF stands in
// [at, from)).
inline bool read_at(LogScan& scan, const char* at, const char* from, Line* line) {
  const char* reach =
      scan.end - at > static_cast<std::ptrdiff_t>(kLogReadCapacity) ? at + kLogReadCapacity : scan.end;
  const char* lf = first_marked(scan, scan.line_feeds, from, reach);
  if (!detail::split_line_at_feed(at, scan.end, kLogReadCapacity, lf, first_nul(scan, at), line)) {
    return false;
  }
  line->slack = true;  // the reads lie in the reader's buffer
  return true;
}

// Every mark before `safe` is judged: keeps the bytes from the read that holds `safe`
// on, and has the reader fill the rest of its buffer. False when the input has ended.
bool read_on(LogScan& scan) {
  if (scan.last) return false;
  const char* keep = scan.safe > scan.cursor ? read_holding(scan, scan.safe) : scan.cursor;
  const char* judged_to = scan.safe > scan.search ? scan.safe : scan.search;
  const std::size_t judged = static_cast<std::size_t>(judged_to - keep);
  TextReader& log = *scan.log;
  log.skip(static_cast<std::size_t>(keep - log.held()));
  log.read_more();
  take_view(scan);
  scan.search = scan.begin + judged;
  return true;
}

// next_mark's way when the next mark is not in the block of `search` or the next one.
const char* next_mark_further(LogScan& scan) {
  for (;;) {
    const char* at = first_marked(scan, scan.phrase_marks, scan.search, scan.judge_to);
    if (at != nullptr) {
      scan.search = at + 1;
      return at;
    }
    if (scan.judge_to < scan.safe) {
      if (scan.search < scan.judge_to) scan.search = scan.judge_to;
      mark_stretch(scan);
      continue;
    }
    if (!read_on(scan)) {
      scan.cursor = scan.search = scan.end;
      return nullptr;
    }
  }
}

// The first byte at or after `from` whose bit of `words` is set, looked for in the block
// of `from` and the next only: nullptr when neither has one. Both words are taken at
// once, with no branch on which holds it: which one does is as good as random.
inline const char* first_in_two_blocks(const LogScan& scan, const std::uint64_t* words, const char* from) {
  const std::size_t offset = static_cast<std::size_t>(from - scan.begin);
  const std::size_t block = offset / kMarkBlock;
  const std::uint64_t here = words[block] & (~std::uint64_t{0} << (offset % kMarkBlock));
  const std::size_t in_next = kMarkBlock + static_cast<std::size_t>(std::countr_zero(words[block + 1]));
  const std::size_t place = here != 0 ? static_cast<std::size_t>(std::countr_zero(here)) : in_next;
  return place < 2 * kMarkBlock ? scan.begin + block * kMarkBlock + place : nullptr;
}

// The next mark to judge, marking and reading on as needed; nullptr at the end of the
// input. Most marks lie in the block of the last one or the next.
inline const char* next_mark(LogScan& scan) {
  // Words past the marked blocks may be stale: what they give lies past judge_to.
  const char* at = first_in_two_blocks(scan, scan.phrase_marks, scan.search);
  if (at != nullptr && at < scan.judge_to) {
    scan.search = at + 1;
    return at;
  }
  return next_mark_further(scan);
}

// The read that holds the phrase of `size` bytes at `at`, when the phrase counts in it.
// The reads before that one hold nothing still to be judged: the walk stands at its
// start either way.
inline bool phrase_read(LogScan& scan, const char* at, std::size_t size, Line* line) {
  const char* read = read_holding(scan, at);
  scan.cursor = read;
  if (at + size > read + kReadChars || first_nul(scan, read) < at) return false;
  return read_at(scan, read, at, line);
}

// Moves the walk past `line`, the read where it stands.
inline void pass(LogScan& scan, const Line& line) { scan.cursor = scan.search = scan.cursor + line.raw_size; }

// Most lines of a log are one read: the read that begins where such a line does ends
// with its LF, which stands fewer than 84 bytes on, and holds no NUL. For a phrase at
// `at`, the LF of the read that holds it when that read is such a line; nullptr when the
// walk must split the read off as any other (the line is long, or its LF lies further
// than a block away, or a NUL is near).
//
// Mostly the line is the one where the walk stands, or one just after it: when the LF
// lies fewer than 84 bytes past the walk's place, the line is short whatever its start,
// and the LF before the phrase is never looked for. And mostly the phrase of `size`
// bytes ends its line: a CR LF right after it is its line's end (a phrase holds no LF),
// found without the LF marks.
inline const char* short_line(const LogScan& scan, const char* at, std::size_t size) {
  // The bytes read past the phrase lie in the bytes held or the reader's zero padding.
  static_assert(log_phrases::kLongest + 2 <= TextReader::kPadding);
  const char* const phrase_end = at + size;
  if (phrase_end[0] == '\r' && phrase_end[1] == '\n') {
    const char* const lf = phrase_end + 1;
    if ((static_cast<std::size_t>(lf - scan.cursor) < kReadChars) & (scan.nul >= lf)) return lf;
  }
  const char* const end = first_in_two_blocks(scan, scan.line_feeds, at);
  if (end == nullptr) return nullptr;
  // `nul` is the first NUL at or after a place no later than the walk's.
  if ((static_cast<std::size_t>(end - scan.cursor) < kReadChars) & (scan.nul >= end)) return end;
  const std::size_t offset = static_cast<std::size_t>(at - scan.begin);
  const std::size_t block = offset / kMarkBlock;
  const unsigned bit = offset % kMarkBlock;
  const char* const base = scan.begin + block * kMarkBlock;
  const std::uint64_t before = scan.line_feeds[block] & ((std::uint64_t{1} << bit) - 1);
  const std::uint64_t previous =
      scan.line_feeds[static_cast<std::ptrdiff_t>(block) - 1];  // the word before block 0 is 0
  if ((before | previous) == 0) return nullptr;                 // the line began further back
  // After the last LF before `at`; an LF before the walk's place does not matter, a read
  // begins where the walk stands.
  const char* line =
      before != 0 ? base + (kMarkBlock - std::countl_zero(before)) : base - std::countl_zero(previous);
  line = line < scan.cursor ? scan.cursor : line;
  return static_cast<std::size_t>(end - line) < kReadChars && scan.nul >= end ? end : nullptr;
}

// The read of a short line (see short_line) from `start` to its LF.
inline void short_read(const char* start, const char* lf, Line* line) {
  line->text = start;
  line->length = static_cast<std::size_t>(lf - start) - (lf > start && lf[-1] == '\r');
  line->line_end = true;
  line->raw_size = static_cast<std::size_t>(lf - start) + 1;
  line->slack = true;
}

// The read that begins where the walk stands.
inline bool read_here(LogScan& scan, Line* line) {
  const char* from = scan.cursor;
  const char* lf = first_in_two_blocks(scan, scan.line_feeds, from);
  if (lf != nullptr && (static_cast<std::size_t>(lf - from) < kReadChars) & (scan.nul >= lf)) {
    short_read(from, lf, line);
    return true;
  }
  return read_at(scan, from, from, line);
}

// A separator line of the separator alone, as most logs write it.
constexpr std::string_view kSeparatorLine = "----------\r\n";
static_assert(kSeparatorLine.substr(0, kSeparator.size()) == kSeparator);

// The next header candidate: the read after a separator read. False at the end of the
// log.
bool next_header(LogScan& scan, Line* header) {
  // Mostly the line after a session's log-off is a separator line of its own, and every
  // mark before it is judged: its mark would be the next, and its line short: taken
  // without the marks. (Those bytes hold no NUL; the marks after them are at hand before
  // judge_to.)
  if ((scan.search == scan.cursor) & (scan.cursor < scan.judge_to) &&
      std::memcmp(scan.cursor, kSeparatorLine.data(), kSeparatorLine.size()) == 0) {
    scan.cursor = scan.search = scan.cursor + kSeparatorLine.size();
    if (!read_here(scan, header)) return false;
    pass(scan, *header);
    return true;
  }
  for (const char* at; (at = next_mark(scan)) != nullptr;) {
    if (*at != kSeparator.front() || !is_phrase<0>(at)) continue;
    if (const char* lf = short_line(scan, at, kSeparator.size())) {
      scan.cursor = scan.search = lf + 1;
    } else {
      Line separator;
      if (!phrase_read(scan, at, kSeparator.size(), &separator)) continue;
      pass(scan, separator);
    }
    // The candidate itself is never taken as a separator line.
    if (!read_here(scan, header)) return false;
    pass(scan, *header);
    return true;
  }
  return false;
}

// True when "message left" counts in the read [.., text_end), from `from` on.
inline bool holds_message(const LogScan& scan, const char* from, const char* text_end) {
  // Mostly no mark follows in the read at all.
  const char* const next = first_in_two_blocks(scan, scan.phrase_marks, from);
  if (next != nullptr && next >= text_end) return false;
  for (const char* at = from; (at = first_marked(scan, scan.phrase_marks, at, text_end)) != nullptr; ++at) {
    if (*at == kMessageLeft.front() && at + kMessageLeft.size() <= text_end && phrase_at(at) == 1) {
      return true;
    }
  }
  return false;
}

constexpr bool no_marker_holds_message() {
  for (std::string_view marker : log_phrases::kLogOffMarkers) {
    if (marker.find(kMessageLeft) != std::string_view::npos) return false;
  }
  return true;
}
static_assert(no_marker_holds_message());

// Reads one session up to and including its log-off read.
std::uint16_t count_session(LogScan& scan) {
  std::uint32_t count = 0;
  for (const char* at; (at = next_mark(scan)) != nullptr;) {
    // 1 is "message left", 2 to 6 the log-off markers.
    int phrase;
    if (*at == kMessageLeft.front()) {
      if (!is_phrase<1>(at)) continue;
      phrase = 1;
    } else {
      phrase = phrase_at(at);
      if (phrase < 1) continue;
    }
    const char* text_end;
    const std::size_t size = phrase == 1 ? kMessageLeft.size() : kAll[static_cast<std::size_t>(phrase)].size();
    if (const char* lf = short_line(scan, at, size)) {
      scan.cursor = scan.search = lf + 1;
      // A log-off marker that ends its line holds no "message left" after its first byte.
      if (phrase > 1 && lf == at + size + 1) break;
      text_end = lf;
    } else {
      Line line;
      if (!phrase_read(scan, at, kAll[static_cast<std::size_t>(phrase)].size(), &line)) continue;
      pass(scan, line);
      text_end = line.text + line.length;
    }
    // A read that holds "message left" is a message line, whatever else it holds. Marks
    // before this one are judged: a counting "message left" there would have made the
    // read a message line already.
    if (phrase == 1 || holds_message(scan, at + 1, text_end)) {
      if (count < 65535) ++count;
      continue;
    }
    break;
  }
  return static_cast<std::uint16_t>(count);
}

// Brings the walk up to the reader, and the reader up to the walk at the end of the log.
// Between events the reader stays where the walk last read on: the offsets of events
// do not depend on it, so it is not moved at every event.
void enter(LogScan& scan) {
  if (scan.fill != scan.log->fills()) take_view(scan);
}
void leave(LogScan& scan) { scan.log->skip(static_cast<std::size_t>(scan.cursor - scan.log->held())); }

bool has_colon(const Line& line) {
  // A header's time stands first: its ":" is the third character.
  if (line.length > 2 && line.text[2] == ':') return true;
  for (std::size_t i = 0; i < line.length; ++i) {
    if (line.text[i] == ':') return true;
  }
  return false;
}

}  // namespace

LogScan::LogScan(TextReader& log, const HeaderRules& rules, const LogKernels& kernels)
    : log(&log), rules(&rules), bounds(header_bounds(rules)), kernels(&kernels) {
  log.reserve(kWalkBuffer);
  mark_blocks = (log.buffer_size() + kMarkBlock - 1) / kMarkBlock;
  // A word before each array and two after it (see activity_scan.h).
  const std::size_t stride = mark_blocks + 3;
  mark_store.reset(new std::uint64_t[3 * stride]());
  phrase_marks = mark_store.get() + 1;
  line_feeds = phrase_marks + stride;
  nuls = line_feeds + stride;
}

namespace {

// The next event, the reader's view already taken. Inline: it runs for every header
// candidate and session, in the batch loop below.
inline bool next_event(LogScan& scan, ScanEvent* event) {
  if (scan.session_follows) {
    scan.session_follows = false;
    const std::uint16_t count = count_session(scan);
    if (count > 0) {
      event->kind = ScanEvent::session;
      event->counts = false;
      event->name = scan.header.user_name;
      event->count = count;
      const char* key = scan.header.date_key;
      const char year_month[4] = {key[0], key[1], key[3], key[4]};
      std::memcpy(&event->year_month, year_month, 4);
      return true;
    }
  }
  Line line;
  while (next_header(scan, &line)) {
    if (!has_colon(line)) continue;
    event->kind = ScanEvent::header_candidate;
    event->verdict = parse_session_header(line, *scan.rules, scan.bounds, &scan.header, *scan.kernels);
    event->counts = event->verdict == HeaderVerdict::counts;
    event->offset = scan.begin_offset + static_cast<std::uint64_t>(line.text - scan.begin);
    if (event->counts) {
      scan.session_follows = true;
      event->name = scan.header.user_name;
    }
    return true;
  }
  return false;
}

}  // namespace

std::size_t next_scan_events(LogScan& scan, ScanEvent* events, std::size_t capacity) {
  enter(scan);
  for (std::size_t n = 0; n < capacity; ++n) {
    if (!next_event(scan, &events[n])) {
      leave(scan);
      return n;
    }
  }
  return capacity;
}

bool next_scan_event(LogScan& scan, ScanEvent* event) { return next_scan_events(scan, event, 1) == 1; }

}  // namespace veltrix
