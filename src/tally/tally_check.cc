// What a check of the board says of VELTRIX.DAT.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tally/tally.h"
#include "tally/user_line.h"
#include "text/cp437.h"
#include "text/number.h"

namespace veltrix {
namespace {

using namespace tally_layout;

// Findings of one kind: the first `most` are named, the rest counted.
struct Kind {
  std::size_t seen = 0;
  std::string rest;  // how the count of the rest is told
};

// Five characters of a count as a sysop may type them: blanks, then digits to the end.
bool padded_count(const char* p) {
  std::size_t i = 0;
  while (i < kCountWidth && p[i] == ' ') ++i;
  if (i == kCountWidth) return false;
  for (; i < kCountWidth; ++i) {
    if (!is_digit(p[i])) return false;
  }
  return true;
}

// A line the run reads as the sysop meant it, though not one it writes: both counts in
// their columns, padded with blanks rather than zeros, and nothing but blanks after them.
bool reads_as_meant(const Line& line) {
  if (line.length < kUserLineText || !line.line_end) return false;
  if (!padded_count(line.text + kTotalOffset) || !padded_count(line.text + kBestOffset)) return false;
  for (std::size_t i = kUserLineText; i < line.length; ++i) {
    if (line.text[i] != ' ') return false;
  }
  return true;
}

// What the run makes of a line it does not write: the name and counts it reads, and the
// line a session of that user leaves (its counts in five digits, the rest as it stands;
// a line too short for its counts is written whole).
std::string odd_line_text(const Line& line, const TallyRecord& record) {
  std::string written;
  if (line.length >= kUserLineText) {
    written.assign(line.text, line.length);
    put_count(written.data() + kTotalOffset, record.total);
    put_count(written.data() + kBestOffset, record.best);
  } else {
    const UserLineText whole = make_user_line(record.name, record.total, record.best);
    written.assign(whole.chars, kUserLineText);
  }
  std::string_view name(record.name, kNameWidth);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string text =
      "not a user line as the run writes it (a name of 25 characters, then two counts of five "
      "digits): the run reads the name ";
  append_quoted(text, name);
  text += ", a total of " + std::to_string(record.total) + " and a best of " + std::to_string(record.best) +
          ", and a session of that user rewrites it in the form ";
  append_quoted(text, written);
  return text;
}

// Calls `visit(line, position)` for every read of the tally after its stamp line, as
// next_user_line gives them: where the map was built, each line as the run writes it is
// told at once and only the other reads are split (a hand-edited tally's lines, split one
// by one, took twice as long as the findings of a regular one at 200k users).
template <class Visit>
void for_each_read(const TallyStore& store, Visit&& visit) {
  Line line;
  if (!store.index.usable) {
    TallyLines lines;
    while (next_user_line(store, lines, &line)) visit(line, lines.position - line.raw_size);
    return;
  }
  const char* const bytes = store.image.bytes.data();
  const std::size_t end = input_end(store.image);
  for (std::size_t at = store.index.first_line; at < end; at += line.raw_size) {
    const std::size_t size = regular_line_size(bytes + at, end - at);
    if (size != 0) {
      line.text = bytes + at;
      line.length = kUserLineText;
      line.line_end = true;
      line.slack = false;
      line.raw_size = size;
    } else {
      read_image_line(store.image, at, kReadCapacity, &line);
    }
    visit(line, at);
  }
}

}  // namespace

std::vector<Finding> tally_findings(const TallyStore& store, std::size_t most) {
  std::vector<Finding> findings;
  auto say = [&](std::uint64_t line, bool wrong, std::string text) {
    findings.push_back(Finding{kTallyName, line, wrong, std::move(text)});
  };
  if (store.absent) {
    say(0, false, "absent: the run creates it, with the first stamp, and counts every session of the log");
    return findings;
  }
  if (store.first_stamp_due) say(1, false, "empty: the run gives it the first stamp");
  const char* c = store.image.bytes.data();
  const std::string_view stamp(c, kStampDigits);
  if (stamp == "19800101000000") {
    say(1, false, "stamp " + std::string(stamp) + ", the first: the run counts every session of the log");
  } else {
    say(1, false,
        "stamp " + std::string(stamp) + ": the run counts the sessions that began after " + std::string(c + 8, 2) +
            ":" + std::string(c + 10, 2) + " on " + std::string(c, 4) + "-" + std::string(c + 4, 2) + "-" +
            std::string(c + 6, 2) + ", up to its own start");
  }

  Kind odd{0, "lines that are not user lines as the run writes them"};
  Kind twice{0, "names that an earlier line already holds"};
  Kind ceiling{0, "totals at 65535"};
  Kind wide{0, "counts above 65535"};
  auto note = [&](Kind& kind, std::uint64_t line, std::string text) {
    if (kind.seen++ < most) say(line, true, std::move(text));
  };
  auto shown_name = [](const char* name) {
    std::string_view trimmed(name, kNameWidth);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    std::string shown;
    append_quoted(shown, trimmed);
    return shown;
  };

  // A regular tally whose map holds as many names as it has lines, none with a count at
  // 65535 or above, has only its users to tell: the map's build saw each line. On a tally
  // of 1M lines the walks below took 7.5 ms of a 58 ms run.
  if (store.index.usable && store.index.regular && store.index.count == store.index.reads &&
      store.index.at_ceiling == 0) {
    say(0, false, std::to_string(store.index.reads) + (store.index.reads == 1 ? " user" : " users"));
    return findings;
  }
  // Names are compared only where they may stand twice. The map holds the first counted
  // read of each name: when it holds as many names as there are counted reads, no two of
  // them share a name, and only the user lines of other kinds (counts padded with blanks)
  // and the counted reads of their names are compared. Otherwise, or without the map,
  // every user line is. At 200k users with one line edited by hand, a set of every name
  // took a fifth of the run.
  std::size_t counted_reads = 0;
  std::vector<std::size_t> compared;  // the reads whose names are compared, in file order
  if (store.index.usable) {
    for_each_read(store, [&](const Line& line, std::size_t position) {
      if (store.index.regular || (line.length >= kUserLineText && ten_digits(line.text + kTotalOffset))) {
        ++counted_reads;
      } else if (reads_as_meant(line)) {
        compared.push_back(position);
      }
    });
  }
  const bool may_repeat = !store.index.usable || store.index.count != counted_reads;
  if (!may_repeat && !compared.empty()) {
    const std::size_t others = compared.size();
    for (std::size_t i = 0; i < others; ++i) {
      const char* name = store.image.bytes.data() + compared[i] + kNameOffset;
      const std::size_t counted = find_user_line(store.image, store.index, std::string_view(name, kNameWidth),
                                                 hash_user_name(std::string_view(name, kNameWidth)));
      if (counted != std::string::npos) compared.push_back(counted);
    }
    std::sort(compared.begin(), compared.end());
  }
  std::size_t next_compared = 0;
  std::unordered_map<std::string_view, std::uint64_t> first_line_of;
  std::size_t users = 0;
  std::uint64_t number = 2;     // the line the next read begins on
  std::uint64_t last_told = 0;  // a line that does not fit is told of once
  // Every user line but one as the run writes it with nothing to tell.
  const auto tell = [&](const Line& line, std::uint64_t at, bool compare) {
    const bool regular = is_regular_user_line(line);
    if (!regular && at == last_told) return;  // the rest of a line too long for one read
    last_told = at;
    const TallyRecord record = parse_tally_line(line);
    if (!regular) {
      if (!reads_as_meant(line)) {
        note(odd, at, odd_line_text(line, record));
        return;
      }
      say(at, false,
          shown_name(record.name) + ", a total of " + std::to_string(record.total) + " and a best of " +
              std::to_string(record.best) + ", as the run reads it; a session of this user rewrites " +
              "its counts in five digits");
    }
    ++users;
    if (compare && line.length >= kNameWidth) {
      const std::string_view name(line.text + kNameOffset, kNameWidth);
      const auto [first, inserted] = first_line_of.emplace(name, at);
      if (!inserted) {
        note(twice, at,
             shown_name(record.name) + " is on line " + std::to_string(first->second) +
                 " already: sessions count there, never here");
      }
    }
    if (regular && !counts_fit_16_bits(line.text + kTotalOffset)) {
      for (auto [offset, what] : {std::pair{kTotalOffset, "total"}, std::pair{kBestOffset, "best"}}) {
        const unsigned typed = five_digits(line.text + offset);
        if (typed <= 65535) continue;
        note(wide, at,
             shown_name(record.name) + " has a " + what + " of " + std::to_string(typed) +
                 ", more than a line holds: the run reads it as " + std::to_string(typed & 0xFFFFu) +
                 " (what is left after 65536)");
      }
    }
    if (record.total == 65535) {
      note(ceiling, at,
           shown_name(record.name) + " has a total of 65535, the most a line holds: later messages add nothing");
    }
  };
  // A line as the run writes it, its name on no other line and its counts below the
  // ceiling, has nothing to tell: every run checks the whole tally, so such a line is
  // told by a few compares, without a record or a name built for it.
  const auto quiet = [](const char* text) {
    return total_key(text + kTotalOffset) < kCountCeilingKey && best_key(text + kTotalOffset) <= kCountCeilingKey;
  };
  if (!may_repeat && store.index.regular) {
    // Every read a line as the run writes it, each on a line of its own, none compared:
    // walked on the line ends alone, as the map's build walks it.
    const char* const bytes = store.image.bytes.data();
    const std::size_t end = store.image.bytes.size();
    for (std::size_t at = store.index.first_line; at < end; ++number) {
      const std::size_t raw = regular_line_step(bytes + at);
      if (quiet(bytes + at)) {
        ++users;
      } else {
        Line line;
        line.text = bytes + at;
        line.length = kUserLineText;
        line.line_end = true;
        line.raw_size = raw;
        tell(line, number, false);
      }
      at += raw;
    }
  } else {
    for_each_read(store, [&](const Line& line, std::size_t position) {
      const std::uint64_t at = number;
      if (line.raw_size > 0 && line.text[line.raw_size - 1] == '\n') ++number;
      bool compare = may_repeat;
      if (!may_repeat) {
        while (next_compared < compared.size() && compared[next_compared] < position) ++next_compared;
        compare = next_compared < compared.size() && compared[next_compared] == position;
      }
      if (!compare && line.length == kUserLineText && line.line_end && ten_digits(line.text + kTotalOffset) &&
          quiet(line.text)) {
        ++users;
        return;
      }
      tell(line, at, compare);
    });
  }
  for (const Kind* kind : {&odd, &twice, &ceiling, &wide}) {
    if (kind->seen > most) {
      say(0, true, "and " + std::to_string(kind->seen - most) + " more " + kind->rest);
    }
  }
  say(0, false, std::to_string(users) + (users == 1 ? " user" : " users"));
  return findings;
}

}  // namespace veltrix
