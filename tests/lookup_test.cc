// The tally look-up by name map gives exactly what reading the tally line by line gives.
#include "board_fixture.h"
#include "board_generator.h"
#include "log_fixture.h"

#include <bit>
#include <cstring>
#include <map>

#include "bulletin/rankings.h"
#include "tally/tally_image.h"
#include "tally/tally_index.h"

namespace veltrix::testing {
namespace {

const RunClock kClock = make_run_clock(2026, 12, 22, 2, 3, 0, 0);

struct Outcome {
  FailureCode code;
  std::string console, tally, plain, colour;
};

class LookUp : public Board {
 public:
  // One run on a copy of the board as it stands, with or without the name map.
  Outcome run_copy(bool tally_index) {
    const std::string saved = read("VELTRIX.DAT");
    Console console;
    RunOptions options;
    options.tally_index = tally_index;
    Outcome out{run_board(dir, kClock, console, options), console.output, read("VELTRIX.DAT"), read("VELTRIX.BBS"),
                read("VELTRIX.SCR")};
    write("VELTRIX.DAT", saved);
    return out;
  }
  void expect_same_both_ways(const std::string& what) {
    Outcome fast = run_copy(true), plain = run_copy(false);
    EXPECT_EQ(fast.code, plain.code) << what;
    EXPECT_EQ(fast.console, plain.console) << what;
    EXPECT_EQ(fast.tally, plain.tally) << what;
    EXPECT_EQ(fast.plain, plain.plain) << what;
    EXPECT_EQ(fast.colour, plain.colour) << what;
  }
};

TEST_F(LookUp, GeneratedBoardsGiveTheSameFiles) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    bench::BoardShape shape;
    shape.sessions = 4000;
    shape.users = 600 + 700 * static_cast<std::uint32_t>(seed % 3);
    shape.seed = seed;
    shape.hand_edited_tally = seed % 2 == 0;
    ASSERT_TRUE(bench::generate_board(dir, shape));
    expect_same_both_ways("seed " + std::to_string(seed));
  }
}

// Whole runs on generated boards whose tally has one line edited by hand, of each kind,
// or whose names all end in digits.
TEST_F(LookUp, HandEditedAndDigitNamedBoardsGiveTheSameFiles) {
  using bench::TallyEdit;
  for (const TallyEdit edit : {TallyEdit::none, TallyEdit::two_trailing_blanks, TallyEdit::trailing_blank,
                               TallyEdit::blank_in_count, TallyEdit::cut_to_30, TallyEdit::no_last_line_end,
                               TallyEdit::empty_last_line, TallyEdit::mark_before_last}) {
    bench::BoardShape shape;
    shape.sessions = 3000;
    shape.users = 400;
    shape.edit = edit;
    shape.digit_names = edit == TallyEdit::none || edit == TallyEdit::cut_to_30;
    ASSERT_TRUE(bench::generate_board(dir, shape));
    expect_same_both_ways(std::string("edit: ") + bench::edit_text(edit));
  }
}

// A user line as the run writes it, ending in a lone LF rather than CR LF.
std::string lone_lf(const std::string& line) { return line.substr(0, line.size() - 2) + "\n"; }

// Boards where the map must not be used, or must give way to the line-by-line search.
TEST_F(LookUp, FallbackCases) {
  const std::string stamp = "20261201000000\r\n";
  const std::string digit_name = "ABCDEFGHIJKLMNOPQRSTUVW12";  // 25 characters, ends in a digit
  const struct {
    const char* what;
    std::string tally;
    std::string log;
    std::string users_after;
  } cases[] = {
      {"a name ending in a digit, found over another line's counts",
       stamp + user_line("OWL", 1, 1) + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n",
       session("10:00", digit_name, "12-21-26", 2),
       user_line("OWL", 1, 1) + "ZZABCDEFGHIJKLMNOPQRSTUVW1200200003\r\n"},
      {"a name ending in a digit: the earlier of a line further along and its own line",
       stamp + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n" + digit_name + "0000100001\r\n",
       session("10:00", digit_name, "12-21-26", 2),
       "ZZABCDEFGHIJKLMNOPQRSTUVW1200200003\r\n" + digit_name + "0000100001\r\n"},
      {"a name ending in a digit: its own line comes first",
       stamp + digit_name + "0000100001\r\n" + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n",
       session("10:00", digit_name, "12-21-26", 2),
       digit_name + "0000300002\r\n" + "ZZABCDEFGHIJKLMNOPQRSTUVW1200000003\r\n"},
      {"a name further along a line in a hand-edited tally",
       stamp + "ALSO OWL                 0000100001 x\r\n" + user_line("OWL", 5, 5) + "SHORT\r\n",
       session("10:00", "OWL" + std::string(17, ' ') + "00001", "12-21-26", 2),
       "ALSO OWL                 0000300002 x\r\n" + user_line("OWL", 5, 5) + "SHORT\r\n"},
      {"two lines alike with a note after their counts: each in turn found over them, twice",
       stamp + "AAAAAAAAAAAOWL           0000100001 x\r\n" + "BBBBBBBBBBBOWL           0000100001 x\r\n",
       session("10:00", "OWL           0000100001 ", "12-21-26", 1) +
           session("11:00", "OWL           0000200001 ", "12-21-26", 1) +
           session("12:00", "OWL           0000100001 ", "12-21-26", 1) +
           session("13:00", "OWL           0000200001 ", "12-21-26", 1),
       std::string("AAAAAAAAAAAOWL           0000300001 x\r\n") + "BBBBBBBBBBBOWL           0000300001 x\r\n"},
      {"a byte 26 inside the tally hides the lines after it",
       stamp + user_line("HAWK", 1, 1) + "\x1a" + user_line("OWL", 5, 5) + "\x1a",
       session("10:00", "OWL", "12-21-26", 2),
       user_line("HAWK", 1, 1) + "\x1a" + user_line("OWL", 5, 5) + user_line("OWL", 2, 2)},
      {"lines and a stamp ending in a lone LF: rewritten in place, the stamp given CR LF",
       "20261201000000\n" + lone_lf(user_line("OWL", 1, 1)) + user_line("HAWK", 7, 7) +
           lone_lf(user_line("DOVE", 3, 3)),
       session("10:00", "DOVE", "12-21-26", 9) + session("11:00", "NEW", "12-21-26", 2) +
           session("12:00", "OWL", "12-21-26", 4),
       lone_lf(user_line("OWL", 5, 4)) + user_line("HAWK", 7, 7) + lone_lf(user_line("DOVE", 12, 9)) +
           user_line("NEW", 2, 2)},
      {"two lines of one name: the first is updated", stamp + user_line("OWL", 1, 1) + user_line("OWL", 9, 9),
       session("10:00", "OWL", "12-21-26", 2) + session("11:00", "NEW", "12-21-26", 1) +
           session("12:00", "NEW", "12-21-26", 4),
       user_line("OWL", 3, 2) + user_line("OWL", 9, 9) + user_line("NEW", 5, 4)},
  };
  for (const auto& c : cases) {
    write("ACTIVITY.LOG", c.log);
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.DAT", c.tally);
    expect_same_both_ways(c.what);
    ASSERT_EQ(run_copy(true).tally, "20261222030000\r\n" + c.users_after) << c.what;
  }
}

// A short line's update moves the lines after it: the users of a quiet run's sum and of
// the periods' tallies are each counted once, under their own names, with or without the
// map. The short line lies where the line after it crosses into the next 36 bytes when it
// moves; both kinds of period are kept.
TEST_F(LookUp, UsersOfLinesAShortLinesUpdateMovedAreCountedOnce) {
  std::string tally = "20261201000000\r\n";
  for (int i = 0; i < 19; ++i) tally += user_line("USER" + std::to_string(10 + i), 1, 1);
  tally += user_line("ALPHA", 12, 0).substr(0, 30) + "\r\n" + user_line("BRAVO", 2, 1);
  write("VELTRIX.DAT", tally);
  write("VELTRIX.INI", settings_file());
  write("VELTRIX.CFG", "periods = both\r\n");
  write("ACTIVITY.LOG", session("10:00", "BRAVO", "12-21-26", 1) + session("11:00", "ALPHA", "12-21-26", 1) +
                            session("12:00", "BRAVO", "12-21-26", 1));
  for (const bool map : {true, false}) {
    SCOPED_TRACE(map ? "with the map" : "line by line");
    Console console;
    console.quiet = true;
    RunOptions options;
    options.tally_index = map;
    ASSERT_EQ(run_board(dir, kClock, console, options), FailureCode::complete);
    EXPECT_EQ(console.output.substr(0, console.output.find(';')),
              "veltrix: 3 sessions counted, 3 messages, 0 users added, 2 updated");
    const std::string users = user_line("BRAVO", 2, 1) + user_line("ALPHA", 1, 1);
    EXPECT_EQ(read("VXMONTH.DAT"), "[2026-12]\r\n" + users + "[2026-11]\r\n");
    EXPECT_EQ(read("VXYEAR.DAT"), "[2026]\r\n" + users + "[2025]\r\n");
    write("VELTRIX.DAT", tally);
    for (const char* file : {"VXMONTH.DAT", "VXYEAR.DAT"}) std::remove(path(file).c_str());
  }
}

}  // namespace
}  // namespace veltrix::testing

namespace veltrix::testing {
namespace {

// Tallies of every kind a sysop's editor may leave, each looked up, updated and appended
// to by the map and by reading it line by line, side by side.
class MapAgainstLines {
 public:
  explicit MapAgainstLines(std::uint64_t seed) : random_{seed} {}

  // A name of 25 characters from a few letters, digits and blanks, so that names stand
  // inside one another, over the counts and across a long line's pieces.
  std::string name() {
    static const char* const kParts[] = {"OWL", "AB", "A", "B", " ", "  ", "1", "12", "0", "00", "9"};
    std::string n;
    while (n.size() < UserName::kSize) n += kParts[random_.below(11)];
    n.resize(random_.below(3) == 0 ? random_.below(UserName::kSize) : UserName::kSize);
    n.resize(UserName::kSize, ' ');
    return n;
  }

  std::string counts() {
    char digits[16];
    const unsigned wide = random_.below(8) == 0 ? 99999 : 600;
    std::snprintf(digits, sizeof digits, "%05u%05u", random_.below(wide), random_.below(wide));
    return digits;
  }

  // One line of a kind chosen at random, with its line end.
  std::string line() {
    const std::string regular = name() + counts();
    switch (random_.below(14)) {
      case 0: return regular + "\n";
      case 1: return regular + "  \r\n";  // two trailing blanks
      case 2: return regular + " \r\n";   // one trailing blank
      case 3: {                           // a blank in a count
        std::string l = regular;
        l[25 + random_.below(10)] = ' ';
        return l + "\r\n";
      }
      case 4: return regular.substr(0, 30) + "\r\n";  // cut to 30 characters
      case 5: return regular.substr(0, random_.below(35)) + "\r\n";
      case 6: {  // a long line: names and counts run together, cut into pieces
        std::string l;
        const std::size_t parts = 2 + random_.below(4);
        for (std::size_t i = 0; i < parts; ++i)
          l += (random_.below(2) ? name() : counts()) + (random_.below(3) ? "" : "x");
        return l + "\r\n";
      }
      case 7: return "ALSO " + regular + "\r\n";  // the name further along
      case 8: {                                   // a NUL cuts the read's text
        std::string l = regular;
        l[random_.below(35)] = '\0';
        return l + "\r\n";
      }
      case 9: return "\r\n";
      case 10: {  // a CR that no LF follows
        std::string l = regular;
        l[random_.below(35)] = '\r';
        return l + "\r\n";
      }
      default: return regular + "\r\n";
    }
  }

  // A tally: regular only, or with lines of other kinds, and with one of the ends a
  // hand edit may leave.
  std::string tally() {
    const bool regular = random_.below(4) == 0;
    // Or regular but for one line, as veltrix-make-board --edit leaves it.
    const bool one_edit = !regular && random_.below(3) == 0;
    std::string t = "20261201000000\r\n";
    const std::size_t lines = random_.below(40);
    const std::size_t edited = random_.below(static_cast<std::uint32_t>(lines + 1));
    std::size_t last = t.size();
    for (std::size_t i = 0; i < lines; ++i) {
      last = t.size();
      t += regular || (one_edit && i != edited) ? name() + counts() + "\r\n" : line();
    }
    if (regular) return t;
    switch (random_.below(6)) {
      case 0:
        if (t.size() > 16) t.resize(t.size() - 2);
        break;                                // no line end on the last line
      case 1: t += "\r\n"; break;             // an empty last line
      case 2: t.insert(last, "\x1a"); break;  // a byte 26 before the last line
      case 3: t += "\x1a"; break;             // a byte 26 as the last byte
      default: break;
    }
    return t;
  }

  // A name to look up: one of the tally's, 25 characters that stand in it anywhere, or
  // a new one.
  std::string wanted(const std::string& bytes) {
    const std::uint32_t pick = random_.below(5);
    if (pick == 4 && !earlier_.empty()) return earlier_[random_.below(static_cast<std::uint32_t>(earlier_.size()))];
    std::string n = pick_wanted(bytes, pick);
    earlier_.push_back(n);
    return n;
  }

  std::string pick_wanted(const std::string& bytes, std::uint32_t pick) {
    if (pick < 2 && bytes.size() >= 16 + UserName::kSize) {
      const std::size_t at =
          16 + random_.below(static_cast<std::uint32_t>(bytes.size() - 16 - UserName::kSize + 1));
      std::string n = bytes.substr(at, UserName::kSize);
      if (n.find_first_of(std::string("\n\0\x1a", 3)) == std::string::npos) return n;
      pick = 3;
    }
    if (pick == 2) {  // a name that ends in digits, to stand over another line's counts
      std::string n = name();
      const std::size_t digits = 1 + random_.below(12);
      for (std::size_t i = 0; i < digits; ++i)
        n[UserName::kSize - 1 - i] = static_cast<char>('0' + random_.below(3));
      return n;
    }
    return name();
  }

  std::uint16_t count() {
    return static_cast<std::uint16_t>(random_.below(10) == 0 ? 1 + random_.below(65535) : 1 + random_.below(9));
  }

 private:
  bench::Random random_;
  std::vector<std::string> earlier_;  // names looked up before, to be looked up again
};

void load(const std::string& bytes, bool map, TallyStore& store) {
  load_tally_image(std::string_view(bytes), store.image);
  if (map) build_tally_index(store.image, store.index);
}

std::string walk(const TallyStore& store) {
  std::string all;
  TallyLines lines;
  Line line;
  while (next_user_line(store, lines, &line)) all += std::string(line.text, line.length) + "|";
  return all;
}

// What a check says of the tally, as one text.
std::string findings_text(const TallyStore& store) {
  std::string all;
  for (const Finding& f : tally_findings(store, 3))
    all += std::to_string(f.line) + (f.wrong ? "!" : ":") + f.text + "\n";
  return all;
}

// One session of `wanted` in the tally with the map and in the one read line by line,
// the map's look-up given a hint first when `hinted`: both give the same outcome and
// leave the same bytes. The map's outcome in `out`; `from` is the tally as loaded.
void same_session(TallyStore& map, TallyStore& lines, const std::string& wanted, std::uint16_t count, bool hinted,
                  const std::string& shown, const std::string& from, TallyOutcome& out) {
  UserName name;
  std::memcpy(name.chars, wanted.data(), UserName::kSize);
  const TallyHint hint = hinted ? tally_hint_slot(map, name) : TallyHint{};
  out = tally_session(map, name, count, hint);
  const TallyOutcome b = tally_session(lines, name, count);
  ASSERT_EQ(out.kind, b.kind) << shown;
  ASSERT_EQ(std::string(out.name, UserName::kSize), std::string(b.name, UserName::kSize)) << shown;
  ASSERT_EQ(tally_text(map), tally_text(lines)) << shown << "\nfrom\n" << from;
  // The line's place, which the periods keep, is the same in both, and gives its line.
  const std::size_t place = tally_line_position(map, out);
  ASSERT_EQ(place, tally_line_position(lines, b)) << shown << "\nfrom\n" << from;
  ASSERT_EQ(std::string(tally_line_at(map, place), UserName::kSize), std::string(out.name, UserName::kSize))
      << shown;
}

// Whether a session of `wanted` updated a line that holds it further along than its name
// field.
bool found_further(const TallyOutcome& outcome, const std::string& wanted) {
  return outcome.kind == TallyOutcome::updated && std::memcmp(outcome.name, wanted.data(), UserName::kSize) != 0;
}

TEST(LookUpMap, AgreesWithReadingLineByLineOnTalliesOfEveryKind) {
  int shifted = 0, regular = 0, made_regular = 0;
  // Names found at a shifted column by a walk of the counted reads, by one the filter of
  // their keys let through, and through the map of them: the look-ups build the filter
  // and then the map once they have walked the tally a few times over.
  int shifted_walked = 0, shifted_filtered = 0, shifted_mapped = 0;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    MapAgainstLines make(seed);
    const std::string bytes = make.tally();
    TallyStore map, lines;
    load(bytes, true, map);
    load(bytes, false, lines);
    ASSERT_TRUE(map.index.usable) << seed;
    ASSERT_EQ(findings_text(map), findings_text(lines)) << seed << "\n" << bytes;
    regular += map.index.regular;
    const bool regular_at_first = map.index.regular;
    for (int session = 0; session < 50; ++session) {
      const std::string wanted = make.wanted(std::string(tally_text(lines)));
      const std::uint16_t count = make.count();
      int& found_shifted = map.index.shifted.built      ? shifted_mapped
                           : map.index.shifted.filtered ? shifted_filtered
                                                        : shifted_walked;
      const std::string shown =
          "seed " + std::to_string(seed) + ", session " + std::to_string(session) + ", [" + wanted + "]";
      TallyOutcome a;
      ASSERT_NO_FATAL_FAILURE(same_session(map, lines, wanted, count, session % 2 != 0, shown, bytes, a));
      if (found_further(a, wanted)) {
        ++shifted;
        ++found_shifted;
      }
    }
    // A tally the updates made regular is one a build over its bytes finds regular.
    if (map.index.regular && !regular_at_first) {
      ++made_regular;
      TallyStore fresh;
      load(std::string(tally_text(map)), true, fresh);
      ASSERT_TRUE(fresh.index.regular) << seed;
    }
    ASSERT_EQ(walk(map), walk(lines)) << seed;
    for (std::uint16_t rows : {std::uint16_t{3}, std::uint16_t{99}}) {
      const Rankings x = build_rankings(map, rows), y = build_rankings(lines, rows);
      for (std::uint16_t i = 0; i < rows; ++i) {
        ASSERT_EQ(x.most_sent.slots[i].messages, y.most_sent.slots[i].messages) << seed;
        ASSERT_EQ(x.best_session.slots[i].messages, y.best_session.slots[i].messages) << seed;
        if (x.most_sent.slots[i].messages != 0) {
          ASSERT_EQ(0, std::memcmp(x.most_sent.slots[i].user, y.most_sent.slots[i].user, UserName::kSize)) << seed;
        }
      }
    }
  }
  // The tallies were of both kinds, and names were found at other columns than the first.
  EXPECT_GT(regular, 300);
  EXPECT_GT(shifted, 1000);
  EXPECT_GT(shifted_walked, 1000);
  EXPECT_GT(shifted_filtered, 1000);
  EXPECT_GT(shifted_mapped, 1000);
  EXPECT_GT(made_regular, 10);
}

// A large tally (a map of 2^17 slots) whose names crowd the last 2048 slots, or more
// names than those slots hold: their probes run past the map's end and on from its first
// slot, and growing the map spreads them again. Every tenth line repeats a name from
// further up. Every name finds its first line, and a name the tally lacks none.
TEST(LookUpMap, LargeTalliesFindTheFirstLineOfEveryName) {
  constexpr std::size_t kLines = 60000;
  bench::Random random{11};
  const auto random_name = [&] {
    std::string n(UserName::kSize, ' ');
    for (std::size_t i = 0; i < 20; ++i) n[i] = static_cast<char>('A' + random.below(26));
    return n;
  };
  // A name whose probe starts in the last 2048 slots.
  const auto in_last_slots = [](const std::string& n) { return hash_user_name(n) >> 58 == 63; };
  for (std::size_t crowd : {std::size_t{2040}, std::size_t{2100}}) {
    std::vector<std::string> lines;
    std::size_t crowded = 0;
    while (lines.size() < kLines) {
      if (lines.size() % 10 == 9) {
        lines.push_back(lines[random.below(static_cast<std::uint32_t>(lines.size()))]);
        continue;
      }
      std::string n = random_name();
      const bool last = in_last_slots(n);
      // The crowd first among the lines, then mixed in: the last slots fill early.
      if (last ? crowded < crowd : crowded >= crowd / 2 || random.below(8) == 0) {
        crowded += last;
        lines.push_back(n);
      }
    }
    std::string bytes = "20261201000000\r\n";
    std::map<std::string, std::size_t> first;
    for (const std::string& n : lines) {
      first.emplace(n, bytes.size());
      bytes += n + "0000100001\r\n";
    }
    TallyStore store;
    load(bytes, true, store);
    ASSERT_EQ(store.index.slots.size(), std::size_t{1} << 17) << "the slots this test crowds";
    ASSERT_TRUE(store.index.regular);
    const auto expect_every_name = [&](const char* when) {
      EXPECT_EQ(store.index.count, first.size()) << crowd << when;
      std::size_t wrong = 0;
      for (const auto& [name, position] : first) {
        wrong += find_user_line(store.image, store.index, name, hash_user_name(name)) != position;
      }
      EXPECT_EQ(wrong, 0u) << crowd << when;
      for (int i = 0; i < 1000; ++i) {
        const std::string n = random_name();
        if (first.count(n) == 0) {
          EXPECT_EQ(find_user_line(store.image, store.index, n, hash_user_name(n)), std::string::npos) << n << when;
        }
      }
    };
    expect_every_name(" as built");
    // Sessions of new users until the map has grown, and a few more.
    for (int after = 0; after < 100;) {
      const std::string n = random_name();
      if (first.count(n) != 0) continue;
      UserName name;
      std::memcpy(name.chars, n.data(), UserName::kSize);
      const TallyOutcome outcome = tally_session(store, name, 1);
      ASSERT_EQ(outcome.kind, TallyOutcome::created);
      first.emplace(n, static_cast<std::size_t>(outcome.name - store.image.bytes.data()));
      after += store.index.slots.size() > std::size_t{1} << 17;
    }
    expect_every_name(" once grown");
  }
}

// Tallies where many counted lines share their characters 10 to 24: short names, all
// blanks there, and long names with one tail. Names that end in digits stand over their
// counts at columns 1 to 10, and the map keeps such lines in groups, indexed by what
// stands at each column; the sessions move them as their counts change, append new
// ones and rewrite hand-edited ones among them. Every look-up agrees with reading the
// tally line by line.
class CrowdedTally {
 public:
  explicit CrowdedTally(std::uint64_t seed) : random_{seed} {}

  std::string letters(std::size_t least, std::size_t most, const char* from) {
    std::string s;
    const std::size_t length = least + random_.below(static_cast<std::uint32_t>(most - least + 1));
    const std::size_t kinds = std::strlen(from);
    for (std::size_t i = 0; i < length; ++i) s += from[random_.below(static_cast<std::uint32_t>(kinds))];
    return s;
  }
  std::string short_name() {
    std::string n = letters(1, 10, "AB1");
    n.resize(UserName::kSize, ' ');
    return n;
  }
  std::string tailed_name() { return letters(10, 10, "AB") + "TAIL OF MANY 12"; }
  // Few counts, so that many lines have the same characters over them.
  std::string counts() {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u%05u", 1 + random_.below(random_.below(4) ? 12 : 60000),
                  1 + random_.below(9));
    return digits;
  }

  // Mostly short names, or (`few_short`) mostly long ones, so that the short names come
  // as the sessions append them; some lines repeat, and (`edited`) some are edited by hand. A few
  // hundred lines, or (`large`) some seventeen thousand.
  std::string tally(bool few_short, bool large, bool edited) {
    std::string t = "20261201000000\r\n";
    const std::size_t lines = large ? 16000 + random_.below(3000) : 200 + random_.below(400);
    lines_ = lines;
    std::vector<std::string> made;
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line;
      const std::uint32_t pick = random_.below(20);
      const bool repeated = pick < 2 && !made.empty();
      if (repeated) {
        line = made[random_.below(static_cast<std::uint32_t>(made.size()))];
      } else if (pick < 5) {
        line = tailed_name() + counts() + "\r\n";
      } else if (few_short ? pick < 6 : pick < 18) {
        line = short_name() + counts() + "\r\n";
      } else {
        line = letters(25, 25, "ABCD") + counts() + "\r\n";
      }
      if (edited && !repeated && random_.below(40) == 0) {
        const std::uint32_t edit = random_.below(3);
        if (edit == 0) line.insert(35, "  ");  // two trailing blanks: still counted
        if (edit == 1) line[26] = ' ';         // a blank in a count: counted once updated
        if (edit == 2) line.erase(30, 5);      // cut to 30: rewritten whole when updated
      }
      made.push_back(line);
      t += line;
    }
    return t;
  }

  // A name to look up in the tally as `bytes` now stand.
  std::string wanted(const std::string& bytes) {
    const std::uint32_t pick = random_.below(20);
    if (pick < 7) {  // what stands at a column from 1 to 10 of a line
      const std::size_t line = line_start(bytes);
      const std::size_t k = 1 + random_.below(10);
      const std::size_t end = bytes.find_first_of("\r\n", line);
      if (end != std::string::npos && end >= line + k + UserName::kSize)
        return remember(bytes.substr(line + k, 25));
    }
    if (pick < 11) return remember(short_name());
    if (pick < 15) {  // a new name ending in digits after blanks
      const std::size_t digits = 1 + random_.below(6);
      std::string n = letters(1, 3, "AB");
      n.resize(UserName::kSize - digits, ' ');
      return remember(n + letters(digits, digits, "012"));
    }
    if (pick < 17) return remember(tailed_name());
    if (!earlier_.empty()) return earlier_[random_.below(static_cast<std::uint32_t>(earlier_.size()))];
    return remember(short_name());
  }

  std::uint16_t count() { return static_cast<std::uint16_t>(1 + random_.below(random_.below(8) ? 3 : 2000)); }

 private:
  std::size_t line_start(const std::string& bytes) {
    std::size_t at = bytes.find('\n') + 1;
    const std::size_t skip = random_.below(static_cast<std::uint32_t>(lines_));
    for (std::size_t i = 0; i < skip; ++i) {
      const std::size_t next = bytes.find('\n', at);
      if (next == std::string::npos || next + 1 >= bytes.size()) break;
      at = next + 1;
    }
    return at;
  }
  std::string remember(std::string n) {
    earlier_.push_back(n);
    return n;
  }

  bench::Random random_;
  std::vector<std::string> earlier_;
  std::size_t lines_ = 0;
};

TEST(LookUpMap, CrowdedTalliesAgreeWithReadingLineByLine) {
  // Names found at a column from 1 to 10 while the tally had groups; groups first made
  // from lines the sessions appended; columns whose members moved since they were built;
  // and the columns built, by column.
  int found_grouped = 0, grouped_from_appends = 0, moved = 0;
  int columns_built[11] = {};
  for (std::uint64_t seed = 1; seed <= 120; ++seed) {
    CrowdedTally make(seed);
    const bool few_short = seed % 3 == 0;
    // Some large enough that a column's entries are sorted in parts.
    // Every fourth regular, where a session given a hint updates its line without the
    // look-up that other tallies take.
    const std::string bytes = make.tally(few_short, seed % 30 == 1, seed % 4 != 2);
    TallyStore map, lines;
    load(bytes, true, map);
    load(bytes, false, lines);
    ASSERT_TRUE(map.index.usable) << seed;
    for (int session = 0; session < 500; ++session) {
      const std::string wanted = make.wanted(std::string(tally_text(lines)));
      const std::uint16_t count = make.count();
      const bool grouped = !map.index.shifted.groups.empty();
      const std::string shown =
          "seed " + std::to_string(seed) + ", session " + std::to_string(session) + ", [" + wanted + "]";
      TallyOutcome a;
      ASSERT_NO_FATAL_FAILURE(same_session(map, lines, wanted, count, session % 2 != 0, shown, bytes, a));
      found_grouped += grouped && found_further(a, wanted);
    }
    grouped_from_appends += few_short && !map.index.shifted.groups.empty();
    for (const auto& [key, group] : map.index.shifted.groups) {
      for (std::size_t k = 1; k <= 10; ++k) {
        columns_built[k] += group.columns[k].built;
        moved += group.columns[k].built && (group.columns[k].left != 0 || !group.columns[k].moved.empty());
      }
    }
    ASSERT_EQ(walk(map), walk(lines)) << seed;
  }
  EXPECT_GT(found_grouped, 5000);
  EXPECT_GT(grouped_from_appends, 20);
  EXPECT_GT(moved, 500);
  for (std::size_t k = 1; k <= 10; ++k) EXPECT_GT(columns_built[k], 50) << "column " << k;
}

// Two lines whose characters at column 1 differ but give the same tag, among enough short
// names to make a group: each is found by its own characters, whichever comes first, and
// a look-up of the one does not lose the other.
TEST(LookUpMap, LinesOfAGroupWhoseTagsAgreeAreEachFound) {
  // The hash takes the name's bytes as words, so the pair differs with the byte order.
  const bool big_endian = std::endian::native == std::endian::big;
  const std::string first = big_endian ? "ARKVBAAAAA" : "ADZBCAAAAA";
  const std::string second = big_endian ? "AGCZBAAAAA" : "ABWMGAAAAA";
  const auto at_column_1 = [](const std::string& name) { return name.substr(1) + std::string(15, ' ') + "0"; };
  ASSERT_EQ(hash_user_name(at_column_1(first)) >> 32, hash_user_name(at_column_1(second)) >> 32)
      << "the two tags this test needs to agree";
  std::string bytes = "20261201000000\r\n";
  for (const std::string& name : {first, second}) bytes += name + std::string(15, ' ') + "0000100001\r\n";
  for (int i = 0; i < 40; ++i) bytes += user_line("S" + std::to_string(i), 1, 1);
  TallyStore map, lines;
  load(bytes, true, map);
  load(bytes, false, lines);
  TallyOutcome outcome;
  // New names that stand nowhere: their look-ups walk the lines until the map of such
  // names is built, with the group.
  for (char last = '1'; last <= '6'; ++last) {
    const std::string wanted = "Q" + std::string(23, ' ') + last;
    ASSERT_NO_FATAL_FAILURE(same_session(map, lines, wanted, 1, false, wanted, bytes, outcome));
  }
  ASSERT_FALSE(map.index.shifted.groups.empty());
  // Names that stand at column 1 of none of them: their look-ups read the group's lines
  // one by one until its column 1 is built.
  for (const char* other : {"QQQQQQQQQ", "QQQQQQQQR", "QQQQQQQQS"}) {
    const std::string wanted = other + std::string(15, ' ') + "0";
    ASSERT_NO_FATAL_FAILURE(same_session(map, lines, wanted, 1, false, wanted, bytes, outcome));
  }
  for (const std::string& name : {second, first, second, first}) {
    ASSERT_NO_FATAL_FAILURE(same_session(map, lines, at_column_1(name), 1, false, name, bytes, outcome));
    EXPECT_EQ(outcome.kind, TallyOutcome::updated) << name;
  }
  bool built = false;
  for (const auto& [key, group] : map.index.shifted.groups) built |= group.columns[1].built;
  EXPECT_TRUE(built);
}

// Lines cut short, by the dozen, each updated a few times: the whole lines written over
// them are held apart from the tally's bytes and put in place at once, when no line of
// another kind is left or a line that cannot be held apart (a NUL and a long note after
// its text, a last line without its line end) is written first. Every session gives what reading the tally
// line by line gives; the lines keep their places; the bytes written and those kept of
// the file on disk are the tally's.
TEST(LookUpMap, LinesWrittenOverShortOnesAgreeWithReadingLineByLine) {
  int most_apart = 0, settled_early = 0, found_apart_shifted = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    bench::Random random{seed};
    // Few letters, so that the cut lines' windows share their chains.
    const auto name = [&](std::size_t size) {
      std::string n;
      for (std::size_t i = 0; i < size; ++i) n += "AB1 "[random.below(4)];
      n.resize(UserName::kSize, ' ');
      return n;
    };
    std::string bytes = "20261201000000\r\n";
    const std::size_t count = 20 + random.below(120);
    const bool with_notes = seed % 3 != 0;  // else the last short line made regular settles them
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string n = name(3 + random.below(8));
      std::string line = n + (random.below(2) ? "0001200003" : "0000500005");
      const std::uint32_t kind = random.below(20);
      if (kind == 0 && with_notes) {
        line += " a note";  // a counted read with windows after its counts
      } else if (kind == 1) {
        line[25 + random.below(10)] = '\0';  // held apart with what follows the NUL
      } else if (kind == 2) {
        // The line written and what follows the NUL would be two reads: not held apart.
        line.resize(25 + random.below(10));
        line += std::string(1, '\0') + std::string(30, 'x');
      } else if (kind < 15) {
        line.resize(25 + random.below(10));
      }
      bytes += line + (random.below(3) == 0 ? "\n" : "\r\n");
      names.push_back(n);
    }
    switch (random.below(4)) {
      case 0: bytes += name(5) + "\n"; break;                               // 25 characters at the end
      case 1: bytes += name(6).substr(0, 25) + "00"; break;                 // no line end
      case 2: bytes += name(4) + "00001\r\n" + std::string("\x1a"); break;  // a byte 26 at the end
      default: break;
    }
    TallyStore map, lines;
    load(bytes, true, map);
    load(bytes, false, lines);
    std::vector<std::pair<std::size_t, std::string>> places;
    for (int session = 0; session < 400; ++session) {
      std::string wanted;
      const std::uint32_t pick = random.below(10);
      if (pick == 0) {
        wanted = name(4 + random.below(10));  // most often new
      } else if (pick == 1) {
        // Over the counts of a line cut short or held apart, once updated.
        wanted = names[random.below(static_cast<std::uint32_t>(names.size()))].substr(2) + "00";
      } else {
        wanted = names[random.below(static_cast<std::uint32_t>(names.size()))];
      }
      const std::string shown =
          "seed " + std::to_string(seed) + ", session " + std::to_string(session) + ", [" + wanted + "]";
      const bool had_apart = !map.image.rewritten.empty();
      const std::size_t moves = map.moves.size();
      TallyOutcome a;
      ASSERT_NO_FATAL_FAILURE(same_session(map, lines, wanted, 1 + static_cast<std::uint16_t>(session % 3),
                                           session % 2 != 0, shown, bytes, a));
      places.emplace_back(tally_line_position(map, a), std::string(a.name, UserName::kSize));
      most_apart = std::max(most_apart, static_cast<int>(map.image.rewritten.size()));
      settled_early += had_apart && map.moves.size() > moves;
      found_apart_shifted += had_apart && pick == 1 && found_further(a, wanted);
    }
    ASSERT_EQ(walk(map), walk(lines)) << seed;
    for (const auto& [place, n] : places) {
      ASSERT_EQ(std::string(tally_line_at(map, place), UserName::kSize), n) << seed;
      ASSERT_EQ(std::string(tally_line_at(lines, place), UserName::kSize), n) << seed;
    }
    const std::string text = tally_text(lines);
    for (TallyStore* store : {&map, &lines}) {
      // The file on disk is the image's bytes with the blocks kept laid over them.
      std::string disk(tally_bytes(*store).substr(0, store->image.disk_size));
      disk.resize(store->image.disk_size);
      for (const FilePiece& piece : tally_disk_pieces(*store))
        disk.replace(piece.offset, piece.bytes.size(), piece.bytes);
      ASSERT_EQ(disk, bytes) << seed;
      write_stamp(*store, 20261226, 10000);
      EXPECT_TRUE(store->image.rewritten.empty());
      EXPECT_EQ(std::string(tally_bytes(*store)).substr(16), text.substr(16)) << seed;
    }
  }
  EXPECT_GT(most_apart, 40);
  EXPECT_GT(settled_early, 20);
  EXPECT_GT(found_apart_shifted, 100);
}

}  // namespace
}  // namespace veltrix::testing
