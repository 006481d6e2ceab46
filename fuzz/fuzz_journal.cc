// Fuzzes the journal a run finds: the input becomes VELTRIX.JNL over a fresh board whose
// files are as a commit may have left them, then a check, a look and the recovery go
// over it. What must always hold: the check and the look change nothing, the recovery
// does what the look foretold and leaves the files as the look read them, a journal not
// applied is set aside whole, and nothing outside the board changes.
//
// Input: byte 0 says how the files lie: bits 0-1 the tally (0 as before the night's run,
// 1 as after it, 2 torn sector by sector at its new length, 3 its new tail half written),
// bit 2 the bulletins as after the run (else before), bit 3 the rest of the input is a
// journal's body, to be closed with its trailer and a checksum that agrees (else it is
// the whole journal). The board is the one of the journal tests, and the journal the
// night's run writes for it is in the seed corpus (VELTRIX_FUZZ_WRITE_SEEDS=DIR writes
// the seeds to DIR and ends).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/board_dir.h"
#include "commit/journal.h"
#include "journal_craft.h"
#include "run/run.h"

namespace {

namespace jn = veltrix::testing::journal;
using Files = std::map<std::string, std::string>;

const veltrix::RunClock kNight = veltrix::make_run_clock(2026, 12, 22, 2, 3, 0, 0);
const char* const kJournaled[] = {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR"};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Setting {
  std::string top;  // holds the board and a file beside it
  std::string board;
  Files before, after;  // the board's files before the night's run, and its three after it
  std::string journal;  // the one the night's run writes
};

void lay(const Setting& s, const Files& files) {
  std::filesystem::remove_all(s.board);
  std::filesystem::create_directory(s.board);
  for (const auto& [name, bytes] : files) write_file(s.board + "/" + name, bytes);
}

const Setting& setting() {
  static const Setting s = [] {
    Setting s;
    // Under $TMPDIR where it is set: on a memory file system the flushes of the recovery
    // cost nothing, and the fuzzer runs several times as fast.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veltrix-fuzz-journal-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) std::abort();
    s.top = path;
    static std::string top = s.top;
    std::atexit([] { std::filesystem::remove_all(top); });
    s.board = s.top + "/board";
    write_file(s.top + "/x", "outside the board");
    for (const auto& [name, bytes] : jn::board_files()) s.before[name] = bytes;
    lay(s, s.before);
    veltrix::Console console;
    if (veltrix::run_board(s.board, kNight, console) != veltrix::FailureCode::complete) std::abort();
    std::vector<jn::File> files;
    for (const char* name : kJournaled) {
      s.after[name] = read_file(s.board + "/" + name);
      files.push_back(jn::entry(name, s.before.at(name), s.after.at(name)));
    }
    s.journal = jn::journal_of(files);
    return s;
  }();
  return s;
}

// The seeds: the night's journal over each way the files may lie, whole and as a body to
// seal, and cut short.
void write_seeds(const std::string& dir) {
  const Setting& s = setting();
  const std::string body = s.journal.substr(0, s.journal.size() - 12);
  int n = 0;
  auto seed = [&](std::uint8_t flags, const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%02d", n++);
    write_file(dir + name, std::string(1, static_cast<char>(flags)) + bytes);
  };
  for (std::uint8_t lie = 0; lie < 8; ++lie) {
    seed(lie, s.journal);
    seed(lie | 8, body);
  }
  seed(1, s.journal.substr(0, s.journal.size() / 2));
  // The night's journal changed in one point, sealed again: another file named, sizes
  // and offsets past any file's.
  const struct {
    void (*change)(jn::File&);
  } changes[] = {
      {[](jn::File& f) { f.name = "VELTRIX.ERR"; }},
      {[](jn::File& f) { f.name = std::string("VELTRIX.DAT\0x", 13); }},
      {[](jn::File& f) { f.name = "../x"; }},
      {[](jn::File& f) { f.old_size = 100000; }},
      {[](jn::File& f) { f.old_size = std::uint64_t{1} << 40; }},
      {[](jn::File& f) { f.ranges[0].offset = std::uint64_t{1} << 62; }},
      {[](jn::File& f) { f.ranges[0].size = ~std::uint64_t{0}; }},
  };
  for (const auto& c : changes) {
    std::vector<jn::File> files;
    if (!jn::take_apart(s.journal, &files)) std::abort();
    c.change(files[0]);
    seed(9, jn::body(files));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* seeds = std::getenv("VELTRIX_FUZZ_WRITE_SEEDS")) {
    write_seeds(seeds);
    std::exit(0);
  }
  if (size < 1) return 0;
  const Setting& s = setting();
  const std::uint8_t flags = data[0];
  std::string journal(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (flags & 8) journal = jn::sealed(journal);

  Files files = s.before;
  const std::string& tally_before = s.before.at("VELTRIX.DAT");
  const std::string& tally_after = s.after.at("VELTRIX.DAT");
  switch (flags & 3) {
    case 0: break;
    case 1: files["VELTRIX.DAT"] = tally_after; break;
    case 2:
      files["VELTRIX.DAT"] = jn::torn(tally_after, tally_before, tally_after.size(),
                                      [](std::size_t sector) { return sector % 2 == 1; });
      break;
    case 3: files["VELTRIX.DAT"] = tally_after.substr(0, (tally_before.size() + tally_after.size()) / 2); break;
  }
  if (flags & 4) {
    files["VELTRIX.BBS"] = s.after.at("VELTRIX.BBS");
    files["VELTRIX.SCR"] = s.after.at("VELTRIX.SCR");
  }
  files["VELTRIX.JNL"] = journal;
  lay(s, files);
  const Files laid = jn::tree(s.top);

  const veltrix::ClockSource clock([] { return kNight; });
  const veltrix::CheckResult check = veltrix::check_board(s.board, clock);
  veltrix::BoardDir board;
  if (!veltrix::open_board_dir(s.board, board)) std::abort();
  std::vector<veltrix::RestoredFile> foretold;
  veltrix::JournalFailure failure;
  const veltrix::RecoveryResult look = veltrix::look_at_journal(board, &foretold, &failure);
  if (jn::tree(s.top) != laid) std::abort();  // the check and the look change nothing

  const veltrix::RecoveryResult recovery = veltrix::recover_journal(board, &failure);
  if (recovery != look) std::abort();
  Files now;
  for (const auto& [name, bytes] : files) {
    if (std::filesystem::exists(s.board + "/" + name)) now[name] = read_file(s.board + "/" + name);
  }
  if (std::filesystem::exists(s.board + "/VELTRIX.JNX")) now["VELTRIX.JNX"] = read_file(s.board + "/VELTRIX.JNX");
  Files expected = files;
  switch (look) {
    case veltrix::RecoveryResult::restored:
      if (check.report.find("VELTRIX.JNL:0: a run that did not complete left this journal") == std::string::npos) {
        std::abort();
      }
      for (const veltrix::RestoredFile& file : foretold) expected[file.name] = file.bytes;
      expected.erase("VELTRIX.JNL");
      break;
    case veltrix::RecoveryResult::set_aside:
      if (check.report.find("VELTRIX.JNL:0: warning: not applied") == std::string::npos) std::abort();
      expected["VELTRIX.JNX"] = journal;
      expected.erase("VELTRIX.JNL");
      break;
    case veltrix::RecoveryResult::discarded: expected.erase("VELTRIX.JNL"); break;
    case veltrix::RecoveryResult::nothing_to_do:
    case veltrix::RecoveryResult::refused: std::abort();  // the journal is there, a file of this user's
  }
  if (now != expected) std::abort();
  // Beside the board, nothing.
  const Files after = jn::tree(s.top);
  for (const auto& [path, entry] : laid) {
    if (path.rfind(s.board + "/", 0) != 0 && after.at(path) != entry) std::abort();
  }
  if (read_file(s.top + "/x") != "outside the board") std::abort();
  return 0;
}
