#include "tally/period_tally.h"

#include <algorithm>
#include <cstdio>

#include "tally/tally_index.h"
#include "text/dos_lines.h"

namespace veltrix {
namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The lines of one table by name: open addressing over their indexes + 1, 0 when free,
// grown as lines come. A map of strings took a fifth of the periods' cost at the end of
// a run on the default benchmark board (20k users in a year's table).
class NameTable {
 public:
  explicit NameTable(std::size_t most = 0) {
    std::size_t size = 16;
    while (size < 2 * most) size <<= 1;
    slots_.assign(size, 0);
  }
  // Starts fetching the slot a look-up of `name` reads first.
  void expect(const char* name) const {
    __builtin_prefetch(&slots_[hash_user_name(std::string_view(name, UserName::kSize)) & (slots_.size() - 1)]);
  }
  // The index of the line of `users` named as the 25 characters at `name`; or, when none
  // is, `index` is recorded as its line and npos returned.
  std::size_t find_or_add(const char* name, const std::vector<PeriodUser>& users, std::size_t index) {
    // Grown before the look-up, while every line it holds is one of `users`.
    if (2 * (count_ + 1) > slots_.size()) grow(users);
    std::uint32_t* slot = find(name, users);
    if (*slot != 0) return *slot - 1;
    *slot = static_cast<std::uint32_t>(index + 1);
    ++count_;
    return std::string::npos;
  }

 private:
  std::uint32_t* find(const char* name, const std::vector<PeriodUser>& users) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash_user_name(std::string_view(name, UserName::kSize)) & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0 || user_name_difference(users[slot - 1].name, name) == 0) return &slots_[at];
    }
  }
  void grow(const std::vector<PeriodUser>& users) {
    std::vector<std::uint32_t> old(2 * slots_.size(), 0);
    old.swap(slots_);
    for (const std::uint32_t slot : old) {
      if (slot != 0) *find(users[slot - 1].name, users) = slot;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

unsigned number(std::string_view text) {
  unsigned n = 0;
  for (char c : text) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

// "[YYYY-MM]" or "[YYYY]", as the kind's period line; false for anything else.
bool read_period_line(std::string_view line, PeriodKind kind, PeriodId* id) {
  const std::size_t size = kind == PeriodKind::month ? 9 : 6;
  if (line.size() != size || line.front() != '[' || line.back() != ']' || !digits(line.substr(1, 4))) {
    return false;
  }
  id->year = static_cast<int>(number(line.substr(1, 4)));
  id->month = 0;
  if (kind == PeriodKind::year) return true;
  if (line[5] != '-' || !digits(line.substr(6, 2))) return false;
  id->month = static_cast<int>(number(line.substr(6, 2)));
  return id->month >= 1 && id->month <= 12;
}

std::string period_line(PeriodId id) {
  char text[16];
  if (id.month == 0) {
    std::snprintf(text, sizeof text, "[%04d]\r\n", id.year % 10000);
  } else {
    std::snprintf(text, sizeof text, "[%04d-%02d]\r\n", id.year % 10000, id.month);
  }
  return text;
}

void put_users(std::string& out, const PeriodTable& table) {
  out += period_line(table.id);
  // Each line laid out in place in the tally's layout, each count's five digits written
  // at once (put_count): a formatted print of each line took a tenth of the periods' cost
  // on the default benchmark board.
  using namespace tally_layout;
  char line[kUserLineSize];
  line[kUserLineText] = '\r';
  line[kUserLineText + 1] = '\n';
  for (const PeriodUser& user : table.users) {
    std::memcpy(line + kNameOffset, user.name, kNameWidth);
    put_count(line + kTotalOffset, std::min<std::uint32_t>(user.total, kCountCeiling));
    put_count(line + kBestOffset, user.best);
    out.append(line, sizeof line);
  }
}

std::uint32_t key_of(PeriodId id) {
  const int yy = id.year % 100;
  const int mm = id.month;
  const char key[8] = {static_cast<char>('0' + yy / 10),
                       static_cast<char>('0' + yy % 10),
                       '-',
                       static_cast<char>('0' + mm / 10),
                       static_cast<char>('0' + mm % 10),
                       '-',
                       '0',
                       '0'};
  return header_year_month(key);
}

}  // namespace

PeriodId period_of(PeriodKind kind, int year, int month) {
  return PeriodId{year, kind == PeriodKind::month ? month : 0};
}

PeriodId period_before(PeriodId id) {
  if (id.month == 0) return PeriodId{id.year - 1, 0};
  return id.month == 1 ? PeriodId{id.year - 1, 12} : PeriodId{id.year, id.month - 1};
}

std::string period_name(PeriodId id) {
  std::string name;
  if (id.month >= 1 && id.month <= 12) {
    name = kMonthNames[id.month - 1];
    name += ' ';
  }
  name += std::to_string(id.year);
  return name;
}

PeriodFile parse_period_file(std::string_view bytes, PeriodKind kind, const char* file_name) {
  PeriodFile file;
  bytes = dos_input(bytes);
  std::uint64_t number_of_line = 0;
  bool in_table = false;  // user lines go into the last table
  auto warn = [&](std::string text) {
    file.warnings.push_back(Finding{file_name, number_of_line, true, std::move(text)});
  };
  while (!bytes.empty()) {
    ++number_of_line;
    const std::string_view line = take_dos_line(bytes);
    PeriodId id;
    if (read_period_line(line, kind, &id)) {
      file.tables.push_back(PeriodTable{id, {}});
      // Room for every line left, taken once rather than grown a line at a time with a copy
      // at each step; the room the table does not fill is never touched.
      file.tables.back().users.reserve(bytes.size() / (tally_layout::kUserLineText + 1) + 1);
      in_table = true;
      continue;
    }
    // A user line as the tally's: 35 characters, the last ten the counts' digits.
    const bool user_line = line.size() == tally_layout::kUserLineText &&
                           tally_layout::ten_digits(line.data() + tally_layout::kTotalOffset);
    if (!user_line && !line.empty() && line.front() == '[') {
      // A period line of another kind or hand-edited: its lines belong to no table here.
      warn(std::string("not a period line of ") +
           (kind == PeriodKind::month ? "a month ([YYYY-MM])" : "a year ([YYYY])") +
           ": it and its user lines are left out");
      in_table = false;
      continue;
    }
    if (!user_line) {
      warn("not a period line nor a user line (a name of 25 characters, two counts of five digits): left out");
      continue;
    }
    if (!in_table) {
      if (file.tables.empty()) warn("a user line before the first period line: left out");
      continue;
    }
    PeriodUser& user = file.tables.back().users.emplace_back();
    std::memcpy(user.name, line.data() + tally_layout::kNameOffset, UserName::kSize);
    const tally_layout::LineCounts counts = tally_layout::read_ten_digits(line.data() + tally_layout::kTotalOffset);
    user.total = counts.total;
    user.best = static_cast<std::uint16_t>(counts.best);
  }
  return file;
}

std::string period_file_bytes(const PeriodTable& current, const PeriodTable& last) {
  std::string out;
  out.reserve(22 + tally_layout::kUserLineSize * (current.users.size() + last.users.size()));
  put_users(out, current);
  put_users(out, last);
  return out;
}

void add_period_counter(PeriodRecorder& recorder, PeriodKind kind, int year, int month) {
  PeriodCounter& counter = recorder.counters[recorder.kinds++];
  counter.mask = kind == PeriodKind::month ? ~std::uint32_t{0} : header_year_month("\xff\xff-\0\0-00");
  counter.ids[0] = period_of(kind, year, month);
  counter.ids[1] = period_before(counter.ids[0]);
  for (int i = 0; i < 2; ++i) {
    const PeriodId id = counter.ids[i];
    counter.keys[i] = key_of(PeriodId{id.year, id.month == 0 ? 1 : id.month}) & counter.mask;
  }
}

void grow_period_recorder(PeriodRecorder& recorder, std::size_t slot) {
  recorder.slots.resize(std::max(slot + 1, 2 * recorder.slots.size()));
}

void finish_period_sessions(PeriodRecorder& recorder) {
  for (; recorder.waiting_count > 0; --recorder.waiting_count) {
    const PeriodRecorder::Waiting& first = recorder.waiting[recorder.first_waiting];
    add_period_session(recorder, first.slot, first.position, first.year_month, first.count);
    recorder.first_waiting = (recorder.first_waiting + 1) % PeriodRecorder::kDepth;
  }
}

PeriodTable period_table(PeriodFile& file, const PeriodRecorder& recorder, std::size_t kind, int which,
                         const TallyStore& tally) {
  const PeriodCounter& counter = recorder.counters[kind];
  const std::size_t at = 2 * kind + static_cast<std::size_t>(which);
  PeriodTable table{counter.ids[which], {}};
  for (PeriodTable& kept : file.tables) {
    if (kept.id == table.id) {
      table.users = std::move(kept.users);
      break;
    }
  }
  const std::vector<std::uint32_t>& order = counter.order[which];
  if (order.empty()) return table;
  // A name the file holds twice (a hand edit) is added into its first line.
  NameTable names(table.users.size() + order.size());
  std::size_t kept = 0;
  // Each look-up's slot, and the line and counts it reads, fetched a few look-ups ahead:
  // met at random, they missed the processor's caches nearly every time.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < table.users.size(); ++i) {
    if (i + kAhead < table.users.size()) names.expect(table.users[i + kAhead].name);
    const std::size_t first = names.find_or_add(table.users[i].name, table.users, kept);
    if (first == std::string::npos) {
      table.users[kept++] = table.users[i];
    } else {
      table.users[first].total += table.users[i].total;
      table.users[first].best = std::max(table.users[first].best, table.users[i].best);
    }
  }
  table.users.resize(kept);
  table.users.reserve(kept + order.size());
  auto slot_of = [&](std::uint32_t position) {
    return &recorder.slots[recorder.regular ? position / 36 : position >> 4];
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) {
      names.expect(tally_line_at(tally, order[i + kAhead]));
      __builtin_prefetch(slot_of(order[i + kAhead]));
    }
    const std::uint32_t position = order[i];
    const PeriodSlot& counts = *slot_of(position);
    const char* name = tally_line_at(tally, position);
    const std::size_t found = names.find_or_add(name, table.users, table.users.size());
    if (found == std::string::npos) {
      PeriodUser& added = table.users.emplace_back();
      std::memcpy(added.name, name, UserName::kSize);
      added.total = counts.total[at];
      added.best = counts.best[at];
      continue;
    }
    PeriodUser& known = table.users[found];
    known.total += counts.total[at];
    known.best = std::max(known.best, counts.best[at]);
  }
  return table;
}

}  // namespace veltrix
