#include "tally/tally.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "run/run_context.h"
#include "text/files.h"
#include "text/number.h"

namespace veltrix {
namespace {

constexpr std::size_t kUserLineText = 35;  // name, total, best; the line end follows

// The stamp format: date in eight digits, time in six, and the line end.
std::string stamp_line(std::int32_t date, std::int32_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%8.8ld%6.6ld\n", static_cast<long>(date),
                static_cast<long>(time));
  return text;
}

bool is_stamp_line(const Line& line) {
  if (!line.line_end || line.length != 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (!is_digit(line.text[i])) return false;
  }
  return true;
}

std::uint16_t read_count(const Line& line, std::size_t from) {
  if (line.length <= from) return 0;
  std::size_t to = line.length < from + 5 ? line.length : from + 5;
  return static_cast<std::uint16_t>(read_number(line.text + from, line.text + to));
}

// The 35 characters of a user line, without its line end, and a terminator.
struct UserLineText {
  char chars[36];
  std::string_view view() const { return {chars, 35}; }
};

// Writes `value` (at most 65535) as exactly five digits with leading zeros.
void put_five_digits(char* out, unsigned value) {
  for (int i = 4; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

UserLineText user_line(std::string_view name, unsigned total, unsigned best) {
  UserLineText line;
  std::memcpy(line.chars, name.data(), 25);
  put_five_digits(line.chars + 25, total);
  put_five_digits(line.chars + 30, best);
  line.chars[35] = '\0';
  return line;
}

void update_line(RunContext& context, std::size_t position, const Line& line,
                 std::uint16_t count) {
  TallyFile& tally = context.tally_file;
  const std::uint16_t old_total = read_count(line, 25), old_best = read_count(line, 30);
  unsigned total = unsigned{old_total} + count;
  if (total > 65535) total = 65535;
  unsigned best = count > old_best ? count : old_best;
  // The name shown and written back is the line's own first 25 characters (a matched
  // line holds the 25 characters of a name, so it has them).
  const std::string_view name(line.text, 25);
  // "\nUpdating %s with %u new messages\n", put together by hand: it is printed for
  // nearly every counted session.
  char digits[5];
  put_five_digits(digits, count);
  std::size_t first = 0;
  while (first < 4 && digits[first] == '0') ++first;
  char message[64];
  std::size_t size = 0;
  auto put = [&](std::string_view piece) {
    std::memcpy(message + size, piece.data(), piece.size());
    size += piece.size();
  };
  put("\nUpdating ");
  put(name);
  put(" with ");
  put(std::string_view(digits + first, 5 - first));
  put(" new messages\n");
  console_write(context.console, std::string_view(message, size));

  const UserLineText new_line = user_line(name, total, best);
  const std::string_view text = new_line.view();
  if (line.length >= kUserLineText) {
    replace_tally_bytes(tally, position, kUserLineText, text);
    return;
  }
  // A short, hand-edited line: its text gives way to the whole new line, and a line
  // that ran to the end of the input gets the line end it lacked.
  const std::size_t input_end = tally_input_end(tally);
  const bool ran_to_end = !line.raw_line_end && position + line.raw_size == input_end;
  replace_tally_bytes(tally, position, line.length, text);
  if (ran_to_end) {
    replace_tally_bytes(tally, input_end + text.size() - line.length, 0, "\n");
  }
}

void append_line(RunContext& context, const UserName& name, std::uint16_t count) {
  TallyFile& tally = context.tally_file;
  console_write(context.console, "\nCreating ");
  console_write(context.console, name.view());
  console_write(context.console, "\n");
  // Two lines must never run together.
  if (!tally.image.empty() && tally.image.back() != '\n') append_tally_text(tally, "\n");
  const std::size_t position = tally.image.size();
  append_tally_text(tally, user_line(name.view(), count, count).view());
  append_tally_text(tally, "\n");
  if (tally.index.usable) add_user_line(tally, tally.index, position);
}

}  // namespace

FailureCode open_tally(const std::string& path, TallyFile& tally, LastRunStamp& stamp) {
  const std::string first_stamp = "19800101000000\r\n";
  tally.path = path;
  if (!file_exists(path)) {
    int fd = open_for_appending(path);
    if (fd < 0) return FailureCode::tally_unavailable;
    bool written = write_all(fd, first_stamp.data(), first_stamp.size());
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written) return FailureCode::tally_unavailable;
  }
  tally.fd = open_for_update(path);
  if (tally.fd < 0) return FailureCode::tally_unavailable;
  if (!load_tally_image(tally)) return FailureCode::tally_unavailable;

  // A file without a single line would put the first user line where the stamp belongs:
  // it gets its first stamp line now, like a new file.
  if (tally.image.empty()) {
    if (::pwrite(tally.fd, first_stamp.data(), first_stamp.size(), 0) !=
            static_cast<ssize_t>(first_stamp.size()) ||
        ::ftruncate(tally.fd, static_cast<off_t>(first_stamp.size())) != 0 ||
        ::fsync(tally.fd) != 0) {
      return FailureCode::tally_unavailable;
    }
    if (!load_tally_image(tally)) return FailureCode::tally_unavailable;
  }

  Line line;
  if (!read_tally_line(tally, 0, kTallyReadCapacity, &line) || !is_stamp_line(line)) {
    return FailureCode::tally_unavailable;
  }
  const char* c = line.text;
  stamp.stamp_time = read_number(c + 8, c + 14);
  std::memcpy(stamp.year, c, 4);
  const char separators[3] = {'-', '/', '.'};
  char* keys[3] = {stamp.dash_key, stamp.slash_key, stamp.dot_key};
  for (int k = 0; k < 3; ++k) {
    char* key = keys[k];
    key[0] = c[2];
    key[1] = c[3];
    key[2] = separators[k];
    key[3] = c[4];
    key[4] = c[5];
    key[5] = separators[k];
    key[6] = c[6];
    key[7] = c[7];
    key[8] = '\0';
  }
  return FailureCode::complete;
}

TallyRecord parse_tally_line(const Line& line) {
  TallyRecord record;
  std::size_t name_size = line.length < 25 ? line.length : 25;
  std::memset(record.name, ' ', 25);
  std::memcpy(record.name, line.text, name_size);
  record.name[25] = '\0';
  record.total = read_count(line, 25);
  record.best = read_count(line, 30);
  return record;
}

void write_stamp(TallyFile& tally, std::int32_t run_date, std::int32_t run_time) {
  Line line;
  std::size_t first_line = 0;
  if (read_tally_line(tally, 0, kTallyReadCapacity, &line)) first_line = line.raw_size;
  replace_tally_bytes(tally, 0, first_line, stamp_line(run_date, run_time));
}

void tally_session(RunContext& context, const UserName& name, std::uint16_t count) {
  TallyFile& tally = context.tally_file;
  Line line;
  if (tally.index.usable) {
    const std::size_t position = index_applies(tally.index, name.view())
                                     ? find_user_line(tally, tally.index, name.view())
                                     : find_name_in_regular_tally(tally, tally.index, name.view());
    if (position != std::string::npos) {
      // In a regular tally the line is 35 characters and a line end: no need to read it.
      line.text = tally.image.data() + position;
      line.length = kUserLineText;
      line.line_end = line.raw_line_end = true;
      update_line(context, position, line, count);
    } else {
      append_line(context, name, count);
    }
    return;
  }
  if (!read_tally_line(tally, 0, kTallyReadCapacity, &line)) {
    append_line(context, name, count);
    return;
  }
  std::size_t position = line.raw_size;
  while (read_tally_line(tally, position, kTallyReadCapacity, &line)) {
    if (contains(line, name.view())) {
      update_line(context, position, line, count);
      return;
    }
    position += line.raw_size;
  }
  append_line(context, name, count);
}

}  // namespace veltrix
