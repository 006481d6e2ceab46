// Fuzzes whole runs: the input becomes a board's VELTRIX.INI, VELTRIX.DAT and
// ACTIVITY.LOG, one run is made in a temporary directory, and what must always hold is
// checked afterwards, the run's files byte for byte against a run that reads the tally
// line by line for every look-up. A check and a preview of the same board go first: they
// change no file, and agree with the run on how it ends and on the bulletin it writes.
//
// Input: byte 0 bit 0 set leaves VELTRIX.DAT absent; bytes 1-2 and 3-4 (little-endian)
// are the sizes of the settings file and the tally, cut to what is there; the rest is
// the log.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "run/run.h"
#include "scratch_dir.h"
#include "text/cp437.h"

namespace {

const std::string& board_dir() {
  static const veltrix_fuzz::ScratchDir dir("run");
  return dir.path();
}

void put(const std::string& name, const std::string& bytes) {
  std::ofstream(board_dir() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string get(const std::string& name) {
  std::ifstream in(board_dir() + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool is_digits(const std::string& s, std::size_t from, std::size_t size) {
  if (s.size() < from + size) return false;
  for (std::size_t i = from; i < from + size; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A tally as the program writes it: a stamp line, then user lines of 35 characters with
// digits in columns 25 to 34, every line ending in CR LF. No name holds a line end or a
// byte 26, though the log may hold both: either would cut the tally's lines.
bool is_written_tally(const std::string& t) {
  if (t.size() < 16 || !is_digits(t, 0, 14) || t.compare(14, 2, "\r\n") != 0) return false;
  if ((t.size() - 16) % 37 != 0) return false;
  for (std::size_t at = 16; at < t.size(); at += 37) {
    if (!is_digits(t, at + 25, 10) || t.compare(at + 35, 2, "\r\n") != 0) return false;
    for (std::size_t i = at; i < at + 25; ++i) {
      if (t[i] == '\0' || t[i] == '\n' || t[i] == 26) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool tally_absent = data[0] & 1;
  std::size_t ini_size = data[1] | (data[2] << 8);
  std::size_t dat_size = data[3] | (data[4] << 8);
  const char* rest = reinterpret_cast<const char*>(data) + 5;
  std::size_t left = size - 5;
  if (ini_size > left) ini_size = left;
  const std::string ini(rest, ini_size);
  rest += ini_size;
  left -= ini_size;
  if (dat_size > left) dat_size = left;
  const std::string dat(rest, dat_size);
  const std::string log(rest + dat_size, left - dat_size);

  for (const char* name : {"VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR", "VELTRIX.DAT"}) {
    std::remove((board_dir() + "/" + name).c_str());
  }
  put("VELTRIX.INI", ini);
  put("ACTIVITY.LOG", log);
  if (!tally_absent) put("VELTRIX.DAT", dat);
  const bool began_written = tally_absent || dat.empty() || dat == "\x1a" || is_written_tally(dat);

  const veltrix::RunClock clock = veltrix::make_run_clock(2026, 12, 22, 2, 3, 4, 5);
  const veltrix::ClockSource fixed([clock] { return clock; });
  const char* const kFiles[] = {"VELTRIX.INI", "ACTIVITY.LOG", "VELTRIX.DAT", "VELTRIX.BBS",
                                "VELTRIX.SCR", "VELTRIX.ERR",  "VELTRIX.JNL", "VELTRIX.NEW"};
  auto files = [&] {
    std::string all;
    for (const char* name : kFiles) {
      struct stat st;
      const bool there = ::stat((board_dir() + "/" + name).c_str(), &st) == 0;
      all += std::string(name) + (there ? "=" + get(name) : "-") + '\0';
    }
    return all;
  };
  const std::string before = files();
  const veltrix::CheckResult check = veltrix::check_board(board_dir(), fixed);
  veltrix::Console preview_console;
  std::string screen;
  const auto preview_code =
      veltrix::preview_board(board_dir(), fixed, preview_console, veltrix::PreviewStyle::plain, &screen);
  if (files() != before) std::abort();

  // The same run with every tally look-up read line by line, the reference the name map
  // must agree with: its files and console are kept, the board put back as it was.
  veltrix::Console by_lines;
  veltrix::RunOptions plain;
  plain.tally_index = false;
  const auto plain_code = veltrix::run_board(board_dir(), clock, by_lines, plain);
  const std::string plain_files = files();
  for (const char* name : {"VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR", "VELTRIX.DAT"}) {
    std::remove((board_dir() + "/" + name).c_str());
  }
  if (!tally_absent) put("VELTRIX.DAT", dat);
  if (files() != before) std::abort();

  veltrix::Console console;
  const auto code = veltrix::run_board(board_dir(), clock, console);
  if (code != plain_code || console.output != by_lines.output || files() != plain_files) std::abort();
  if (preview_code != code) std::abort();
  if (preview_console.output != console.output) std::abort();
  if (code == veltrix::FailureCode::complete) {
    if (check.status != 0 && check.status != 65) std::abort();
    std::string written;
    veltrix::append_cp437_as_utf8(written, get("VELTRIX.BBS"));
    if (screen != written) std::abort();
  } else if (check.status != static_cast<int>(code)) {
    std::abort();
  }
  switch (code) {
    case veltrix::FailureCode::complete: {
      const std::string tally = get("VELTRIX.DAT");
      if (tally.compare(0, 16, "20261222030405\r\n") != 0) std::abort();
      if (began_written && !is_written_tally(tally)) std::abort();
      const std::size_t plain = get("VELTRIX.BBS").size(), colour = get("VELTRIX.SCR").size();
      if (plain < 5 + 77 * 12 || (plain - 5) % 77 != 0) std::abort();
      const std::size_t rows = (plain - 5) / 77 - 12;
      if (rows > 99 || colour != 1030 + 97 * rows) std::abort();
      // A session is counted by one run only: a second run that starts in the same
      // second, over the same log, counts nothing and leaves the tally as it was, but
      // for a byte 26 that ends it, which opening the tally for update takes off, one a
      // run.
      veltrix::Console again;
      if (veltrix::run_board(board_dir(), clock, again) != veltrix::FailureCode::complete) {
        std::abort();
      }
      std::string_view left(tally);
      if (left.ends_with('\x1a')) left.remove_suffix(1);
      if (get("VELTRIX.DAT") != left) std::abort();
      break;
    }
    case veltrix::FailureCode::config_error:
    case veltrix::FailureCode::tally_unavailable: {
      // A failed run leaves an existing tally as it was (or, for an empty one, its stamp).
      const std::string tally = get("VELTRIX.DAT");
      const bool was_empty = tally_absent || dat.empty() || dat == "\x1a";
      if (was_empty ? tally != "19800101000000\r\n" : tally != dat) std::abort();
      break;
    }
    default: std::abort();  // every file is present and writable: no other failure may happen
  }
  return 0;
}
