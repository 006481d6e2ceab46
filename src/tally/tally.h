// The tally: its stamp, its user lines, and the update a counted session makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/failure.h"
#include "tally/tally_file.h"
#include "text/line.h"

namespace veltrix {

struct RunContext;

// The capacity of every read of the tally: a stamp line or a user line fits whole.
constexpr std::size_t kTallyReadCapacity = 60;

// A user's name as a tally key: exactly 25 characters, left-aligned, space-filled.
struct UserName {
  char chars[25];
  std::string_view view() const { return {chars, sizeof chars}; }
};

// The stamp of the previous complete run, as read at start-up.
struct LastRunStamp {
  std::int32_t stamp_time = 0;  // HHMMSS
  char year[4] = {};            // the stamp's four-digit year
  char dash_key[9] = {};        // YY-MM-DD
  char slash_key[9] = {};       // YY/MM/DD
  char dot_key[9] = {};         // YY.MM.DD
};

// One user line in memory.
struct TallyRecord {
  char name[26] = {};
  std::uint16_t total = 0;
  std::uint16_t best = 0;
};

// Makes VELTRIX.DAT at `path` ready for the run: creates it with the first stamp line
// when absent (or when it holds no line at all), opens it for update, loads it and reads
// the stamp. Returns tally_unavailable when the file cannot be created or opened, or
// when its first line is not 14 digits and a line end; the file is then left as it was.
FailureCode open_tally(const std::string& path, TallyFile& tally, LastRunStamp& stamp);

// The record of one user line: the name from characters 0 to 24, the counts from
// characters 25 to 29 and 30 to 34, each read as a number in 16 bits. A shorter line
// gives what its text holds (a name filled with spaces, counts read as far as they go).
TallyRecord parse_tally_line(const Line& line);

// Replaces the stamp line, through its line end, with `run_date` and `run_time`.
void write_stamp(TallyFile& tally, std::int32_t run_date, std::int32_t run_time);

// Adds a session of `count` messages (at least 1) to the user's line: the first line
// that holds the 25 characters of `name` anywhere is rewritten, or a new line is
// appended. Prints one console line either way.
void tally_session(RunContext& context, const UserName& name, std::uint16_t count);

}  // namespace veltrix
