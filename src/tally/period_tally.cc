#include "tally/period_tally.h"

#include <cstdio>
#include <unordered_map>

namespace veltrix {
namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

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
  for (const PeriodUser& user : table.users) {
    char counts[16];
    std::snprintf(counts, sizeof counts, "%05u%05u\r\n", user.total > 65535 ? 65535u : unsigned{user.total},
                  unsigned{user.best});
    out.append(user.name, sizeof user.name);
    out += counts;
  }
}

std::uint32_t key_of(PeriodId id) {
  const int yy = id.year % 100;
  const int mm = id.month;
  const char key[8] = {static_cast<char>('0' + yy / 10), static_cast<char>('0' + yy % 10), '-',
                       static_cast<char>('0' + mm / 10), static_cast<char>('0' + mm % 10), '-', '0', '0'};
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
  if (const std::size_t mark = bytes.find('\x1a'); mark != std::string_view::npos) bytes = bytes.substr(0, mark);
  std::unordered_map<std::string_view, std::size_t> names;  // of the last table
  std::uint64_t number_of_line = 0;
  bool in_table = false;  // user lines go into the last table
  auto warn = [&](std::string text) {
    file.warnings.push_back(Finding{file_name, number_of_line, true, std::move(text)});
  };
  while (!bytes.empty()) {
    ++number_of_line;
    const std::size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    PeriodId id;
    if (read_period_line(line, kind, &id)) {
      file.tables.push_back(PeriodTable{id, {}});
      names.clear();
      in_table = true;
      continue;
    }
    const bool user_line = line.size() == 35 && digits(line.substr(25));
    if (!user_line && !line.empty() && line.front() == '[') {
      // A period line of another kind or hand-edited: its lines belong to no table here.
      warn(std::string("not a period line of ") + (kind == PeriodKind::month ? "a month ([YYYY-MM])" : "a year ([YYYY])") +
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
    PeriodTable& table = file.tables.back();
    const std::uint32_t total = number(line.substr(25, 5));
    const std::uint16_t best = static_cast<std::uint16_t>(number(line.substr(30, 5)));
    const auto [at, added] = names.try_emplace(line.substr(0, UserName::kSize), table.users.size());
    if (!added) {
      warn("a name this period holds already: added into its first line");
      PeriodUser& user = table.users[at->second];
      user.total += total;
      user.best = std::max(user.best, best);
      continue;
    }
    PeriodUser& user = table.users.emplace_back();
    std::memcpy(user.name, line.data(), UserName::kSize);
    user.total = total;
    user.best = best;
  }
  return file;
}

std::string period_file_bytes(const PeriodTable& current, const PeriodTable& last) {
  std::string out;
  out.reserve(22 + 37 * (current.users.size() + last.users.size()));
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
  recorder.user_of_line.resize(std::max(slot + 1, 2 * recorder.user_of_line.size()), 0);
}

PeriodTable period_table(const PeriodFile& file, const PeriodRecorder& recorder,
                         const PeriodCounter& counter, int which, std::string_view tally_bytes) {
  PeriodTable table{counter.ids[which], {}};
  for (const PeriodTable& kept : file.tables) {
    if (kept.id == table.id) {
      table.users = kept.users;
      break;
    }
  }
  // The names are looked up by views of the table's own lines: no line moves meanwhile.
  table.users.reserve(table.users.size() + counter.order[which].size());
  std::unordered_map<std::string_view, std::size_t> names;
  names.reserve(table.users.capacity());
  for (std::size_t i = 0; i < table.users.size(); ++i) {
    names.try_emplace(std::string_view(table.users[i].name, UserName::kSize), i);
  }
  for (const std::uint32_t user : counter.order[which]) {
    const PeriodCounter::Counts& counts = counter.counts[which][user];
    const std::string_view name = tally_bytes.substr(recorder.position_of_user[user], UserName::kSize);
    const auto found = names.find(name);
    if (found == names.end()) {
      PeriodUser& added = table.users.emplace_back();
      std::memcpy(added.name, name.data(), UserName::kSize);
      added.total = counts.total;
      added.best = counts.best;
      names.try_emplace(std::string_view(added.name, UserName::kSize), table.users.size() - 1);
      continue;
    }
    PeriodUser& known = table.users[found->second];
    known.total += counts.total;
    known.best = std::max(known.best, counts.best);
  }
  return table;
}

}  // namespace veltrix
