// A table of journals met by the next run: each row lays the board's files and a
// journal (crafted, another board's, put back after later runs, torn, left at a step of
// the commit), then a check, a preview and the run itself go over it. Each row ends as
// its kind says: restored (the files as a complete run from the night before leaves
// them), set aside (VELTRIX.JNX holds the journal and the run goes on with the files as
// they were), discarded, or refused with status 7; nothing outside the board changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "board_fixture.h"
#include "commit/journal.h"
#include "journal_craft.h"
#include "text/cp437.h"

namespace veltrix::testing {
namespace {

namespace jn = journal;

// The fourth argument is the weekday, here 2 for a Tuesday. The set-up run, each row's two runs
// and the previews share this moment, because the tally's stamp and the bulletins are compared
// byte for byte and another moment would change them.
const RunClock kNight = make_run_clock(2026, 12, 22, 2, 3, 0, 0);
const ClockSource kNightClock([] { return kNight; });
// The order matters: entries() puts the files into a journal in this order, and with_tally()
// relies on the tally being the first of them.
const char* const kJournaled[] = {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR"};

using Files = std::map<std::string, std::string>;

// The kind picks the assertions at the end of the table test. Set aside and discarded both leave
// the files to the run as they stand; they differ in that the first keeps the journal's bytes in
// VELTRIX.JNX and makes the check end with 65, while the second leaves no such file and a check
// status of 0.
enum class Kind { restored, set_aside, discarded, refused };

// The fixture works out once what a complete run from a known board leaves, and from the two
// states builds the journal such a run would have written. The rows then lay that board again and
// combine the old files, the new files and the journal into the states to be tried.
class JournalTable : public Board {
 public:
  // The expected files come from a real run, but the journal is crafted from the files before and
  // after it, so that the program's recovery is tried against the format as written out in
  // journal_craft.h and not against its own writer.
  void SetUp() override {
    Board::SetUp();
    // The board is a subdirectory, so that there is room beside it for files that must not change.
    // Seen from the board, `outside` is ../x, the name one of the crafted journals gives.
    board = dir + "/board";
    outside = dir + "/x";
    for (const auto& [name, bytes] : jn::board_files()) before[name] = bytes;
    lay(before);
    ASSERT_EQ(run_here(kNight).status, 0);
    after = journaled_files();
    journal = jn::journal_of(entries(before, after));
  }

  // What one run in this process ended with: its exit status as a number and what it said on
  // standard error.
  struct RunOutcome {
    int status = 0;
    std::string errors;
  };

  // A fresh board holding `files`, and the file outside it.
  void lay(const Files& files) {
    // Removing the whole directory also clears the journal, the lock and any VELTRIX.JNX of the
    // row before. Files beside the board other than x stay, so a row that makes one must cope with
    // finding it there.
    std::filesystem::remove_all(board);
    std::filesystem::create_directory(board);
    for (const auto& [name, bytes] : files) put(name, bytes);
    write("x", "outside the board");
  }
  void put(const std::string& name, const std::string& bytes) const {
    // The old name is removed first so that the bytes go into a new file. Otherwise they could
    // pass through a symbolic link or into a file that a second name shares.
    std::filesystem::remove(board + "/" + name);
    write("board/" + name, bytes);
  }
  std::string get(const std::string& name) const { return read("board/" + name); }

  Files journaled_files() const {
    Files files;
    for (const char* name : kJournaled) files[name] = get(name);
    return files;
  }

  // Both maps must hold all three journaled names, as at() throws for a missing one. `from` is
  // what a rollback brings back, `to` what the commit was writing.
  static std::vector<jn::File> entries(const Files& from, const Files& to) {
    std::vector<jn::File> files;
    for (const char* name : kJournaled) files.push_back(jn::entry(name, from.at(name), to.at(name)));
    return files;
  }

  RunOutcome run_here(const RunClock& clock) const {
    Console console;
    const FailureCode code = run_board(board, clock, console);
    return {static_cast<int>(code), console.errors};
  }

  // Every entry of the board and of the directory around it.
  std::map<std::string, std::string> everything() const { return jn::tree(dir); }

  std::string board, outside;
  // `before` holds all six files of the board, `after` only the three journaled ones: the log, the
  // settings and the error log can be looked up in `before` alone.
  Files before, after;
  std::string journal;  // the commit from `before` to `after`, as the run writes it
};

// One line of the table. `lay` is called twice for each row, first for a run without the journal
// and then for the real trial, so it must start from a fresh board and give the same files both
// times.
struct Row {
  std::string what;
  std::function<void(JournalTable&)> lay;  // the board's files and its journal
  Kind kind;
  // An empty string is found in any text, so a row with nothing particular to say leaves this
  // empty and passes that comparison.
  std::string said;  // part of what standard error and the check say
};

// The genuine journal with its tally entry changed and then sealed again. The trailer's checksum
// fits the changed bytes, so the journal has to be turned down for what it says and not for being
// damaged.
std::string with_tally(const JournalTable& t, std::function<void(jn::File&)> change) {
  std::vector<jn::File> files = JournalTable::entries(t.before, t.after);
  change(files[0]);
  return jn::journal_of(files);
}

// A journal, genuine in every other point, that puts `name` back to nothing: the
// truncated log, the settings emptied.
std::string emptying(const std::string& name, const std::string& bytes_now) {
  // With "" as the old bytes the entry has an old length of 0, the present length as the new one,
  // and no ranges. Rolling it back would mean no more than cutting the file to nothing.
  return jn::journal_of({jn::entry(name, "", bytes_now)});
}

// Builds the table in groups: names, lengths and offsets, journals of other files, the steps of
// the commit, other formats, and journals that are not plain files. The functions in the rows run
// long after this one has returned, so they hold copies of what they need.
std::vector<Row> rows() {
  const std::string other_file = "names a file that is not one of those a run writes through its journal";
  const std::string impossible = "a length or an offset no file of the board can have held";
  const std::string not_these = "the files hold neither the bytes it was written for";
  std::vector<Row> rows;
  // Makes a row whose journal lies over the `before` files. `make` returns the journal's bytes and
  // may first change the board's files.
  auto journal_over = [](const std::string& what, Kind kind, const std::string& said,
                         std::function<std::string(JournalTable&)> make) {
    return Row{what,
               [make](JournalTable& t) {
                 // The board is laid before `make` runs, so `make` can read or replace its files,
                 // and the journal is written last, so even a `make` that lays the board anew does
                 // not lose it.
                 t.lay(t.before);
                 t.put("VELTRIX.JNL", make(t));
               },
               kind, said};
  };
  // These three belong to the board but are not written through the journal. A recovery that
  // obeyed the name would empty the error log, the log or the settings.
  for (const std::string name : {"VELTRIX.ERR", "ACTIVITY.LOG", "VELTRIX.INI"}) {
    rows.push_back(journal_over("names " + name, Kind::set_aside, other_file, [name](JournalTable& t) {
      // The error log is empty in `before`, and emptying an empty file would show nothing. These
      // 35 bytes give the first of the three journals something to destroy.
      t.put("VELTRIX.ERR", "19-12-26\r\nCannot find VELTRIX.INI\r\n");  // an earlier night's failure
      return emptying(name, t.get(name));
    }));
  }
  // The new bytes given are exactly what the file outside holds, so the entry fits it in every
  // respect but its place.
  rows.push_back(journal_over("names ../x", Kind::set_aside, other_file,
                              [](JournalTable&) { return emptying("../x", "outside the board"); }));
  rows.push_back(
      journal_over("names VELTRIX.DAT, a NUL and more", Kind::set_aside, other_file, [](JournalTable& t) {
        // The length 13 is given because the name has a NUL inside: 11 bytes of VELTRIX.DAT, the
        // NUL and an x. Read as a C string it would pass for the tally's name.
        return with_tally(t, [](jn::File& f) { f.name = std::string("VELTRIX.DAT\0x", 13); });
      }));
  for (const auto& [what, old_size] : {std::pair{"an old length of 100000", std::uint64_t{100000}},
                                       std::pair{"an old length of 1 GiB", std::uint64_t{1} << 30},
                                       std::pair{"an old length of 1 TiB", std::uint64_t{1} << 40}}) {
    // As a hand-made journal gives it: the stamp's old bytes, and no old bytes past them.
    rows.push_back(journal_over(what, Kind::set_aside, impossible, [old_size](JournalTable& t) {
      // The new length is the tally's present one, 16 + 300 * 37 = 11116 bytes. With an old length
      // of 100000 the journal would have to hold 88884 old bytes past that, and it holds none.
      jn::File f{"VELTRIX.DAT", old_size, t.before.at("VELTRIX.DAT").size(), 0, {}};
      // The range has 16 bytes, but its checksum covers the sector up to byte 512, as the format
      // asks. Both this and the unchanged checksum fit the files as they stand, which leaves the
      // old length as the thing to turn down.
      f.ranges.push_back({0, 16, {jn::checksum(t.before.at("VELTRIX.DAT").substr(0, 512))}, "19800101000000\r\n"});
      f.unchanged = jn::unchanged_sum(t.before.at("VELTRIX.DAT"), f.new_size, f.ranges);
      return jn::journal_of({f});
    }));
  }
  rows.push_back(journal_over("a new length of 1 TiB", Kind::set_aside, impossible, [](JournalTable& t) {
    // The shorter length is still the old one, 11116, so the number of sector checksums is
    // unchanged and the journal can still be read to its end.
    return with_tally(t, [](jn::File& f) { f.new_size = std::uint64_t{1} << 40; });
  }));
  // The second case is there for the overflow: 2^64-1 plus a size of 2 wraps round to 1, which a
  // plain test of offset plus size against the file's length would let through.
  for (const auto& [what, offset, size] :
       {std::tuple{"an offset of 2^62", std::uint64_t{1} << 62, std::uint64_t{16}},
        std::tuple{"an offset of 2^64-1", ~std::uint64_t{0}, std::uint64_t{2}},
        std::tuple{"a range of 2^64-1 bytes", std::uint64_t{0}, ~std::uint64_t{0}}}) {
    rows.push_back(journal_over(what, Kind::set_aside, impossible, [offset, size](JournalTable& t) {
      // The 16 old bytes match the size of the first case only. In the other two the size itself
      // disagrees with what the journal holds.
      return with_tally(t, [&](jn::File& f) { f.ranges = {{offset, size, {}, "0123456789abcdef"}}; });
    }));
  }
  rows.push_back(
      journal_over("another board's, of files as long as these", Kind::set_aside, not_these, [](JournalTable& t) {
        // The other board's tally: the same users with other counts.
        Files other = t.before;
        // The same names and line lengths, so that neither the names nor the sizes can tell the
        // two boards apart.
        std::string& tally = other["VELTRIX.DAT"];
        // The first count begins 25 bytes into a line, and its fourth digit is changed: 00010
        // becomes 00020. The step of 37 is the name, two counts of five digits and the line end.
        for (std::size_t at = 16 + 25; at < tally.size(); at += 37) tally[at + 3] = '2';
        t.lay(other);
        EXPECT_EQ(t.run_here(kNight).status, 0);
        const std::string journal = jn::journal_of(t.entries(other, t.journaled_files()));
        t.lay(t.before);
        return journal;
      }));
  rows.push_back(Row{"taken away during the night's run and put back after two more committed runs",
                     [](JournalTable& t) {
                       // The files as the night's run found them (without its journal it
                       // could not commit, and rolled itself back), then two later nights.
                       t.lay(t.before);
                       // Two later runs give the tally another stamp, so its first sector matches
                       // neither the old bytes in the journal nor the checksum of the new ones.
                       // Applying the journal would undo both nights.
                       EXPECT_EQ(t.run_here(make_run_clock(2026, 12, 23, 3, 3, 0, 0)).status, 0);
                       EXPECT_EQ(t.run_here(make_run_clock(2026, 12, 24, 4, 3, 0, 0)).status, 0);
                       t.put("VELTRIX.JNL", t.journal);
                     },
                     Kind::set_aside, not_these});
  rows.push_back(journal_over("one sector of the tally holds other bytes (a disk that returned them)",
                              Kind::set_aside, not_these, [](JournalTable& t) {
                                // The tally starts as the run wrote it and one bit is turned, so
                                // this sector is neither the old nor the new one, though those
                                // around it are in order.
                                std::string tally = t.after.at("VELTRIX.DAT");
                                tally[600] ^= 1;  // the second sector, a changed one
                                t.put("VELTRIX.DAT", tally);
                                return t.journal;
                              }));
  rows.push_back(journal_over("the tally edited by hand where the run changed nothing", Kind::set_aside, not_these,
                              [](JournalTable& t) {
                                std::string tally = t.before.at("VELTRIX.DAT");
                                // Byte 9295 is the last digit of a first count, and 00010 becomes
                                // 00019. No range holds that block, so only the checksum of the
                                // unchanged bytes can show the edit.
                                tally[16 + 37 * 250 + 29] = '9';  // the third block
                                t.put("VELTRIX.DAT", tally);
                                return t.journal;
                              }));
  // Genuine journals, at each step of the commit, and torn by a power loss.
  rows.push_back(journal_over("cut short while it was written (step 1)", Kind::discarded, "",
                              [](JournalTable& t) { return t.journal.substr(0, t.journal.size() / 2); }));
  rows.push_back(journal_over("complete, no file written yet (after step 1)", Kind::restored, "",
                              [](JournalTable& t) { return t.journal; }));
  rows.push_back(
      journal_over("the tally written, the bulletins not (step 2)", Kind::restored, "", [](JournalTable& t) {
        t.put("VELTRIX.DAT", t.after.at("VELTRIX.DAT"));
        return t.journal;
      }));
  rows.push_back(journal_over(
      "the tally torn sector by sector, at its new length (step 2)", Kind::restored, "", [](JournalTable& t) {
        const std::string& a = t.after.at("VELTRIX.DAT");
        // The odd sectors are new and the even ones old, so the stamp in sector 0 is still the old
        // one while the file already has its new length. Each sector must be recognised by itself.
        t.put("VELTRIX.DAT",
              jn::torn(a, t.before.at("VELTRIX.DAT"), a.size(), [](std::size_t s) { return s % 2 == 1; }));
        return t.journal;
      }));
  rows.push_back(
      journal_over("the tally torn, at its old length (step 2)", Kind::restored, "", [](JournalTable& t) {
        const std::string& b = t.before.at("VELTRIX.DAT");
        // The opposite of the row above: every third sector from the first is new, the new stamp
        // among them, but the file has not grown, so the added user's line is missing.
        t.put("VELTRIX.DAT",
              jn::torn(t.after.at("VELTRIX.DAT"), b, b.size(), [](std::size_t s) { return s % 3 == 0; }));
        return t.journal;
      }));
  rows.push_back(
      journal_over("the tally's new tail half written (step 2)", Kind::restored, "", [](JournalTable& t) {
        const std::string& a = t.after.at("VELTRIX.DAT");
        // One added line takes the tally from 11116 to 11153 bytes. Half way is 11134, which
        // leaves 18 bytes of the new line; the rollback has to cut them off.
        t.put("VELTRIX.DAT", a.substr(0, (a.size() + t.before.at("VELTRIX.DAT").size()) / 2));
        return t.journal;
      }));
  rows.push_back(journal_over("the tally and the plain bulletin written, the colour one torn (step 2)",
                              Kind::restored, "", [](JournalTable& t) {
                                t.put("VELTRIX.DAT", t.after.at("VELTRIX.DAT"));
                                t.put("VELTRIX.BBS", t.after.at("VELTRIX.BBS"));
                                const std::string& a = t.after.at("VELTRIX.SCR");
                                // Here the old file is passed first and picked for sector 0, so
                                // the bulletin begins with 512 old bytes and goes on with the new
                                // ones to its new length.
                                t.put("VELTRIX.SCR", jn::torn(t.before.at("VELTRIX.SCR"), a, a.size(),
                                                              [](std::size_t s) { return s == 0; }));
                                return t.journal;
                              }));
  rows.push_back(journal_over("every file written, or the journal brought back after its removal (steps 2 and 3)",
                              Kind::restored, "", [](JournalTable& t) {
                                // Nothing is left to finish here, but the journal still fits the
                                // files. They are rolled back and the run makes them again, which
                                // gives the same result.
                                for (const auto& [name, bytes] : t.after) t.put(name, bytes);
                                return t.journal;
                              }));
  // Journals of other kinds.
  rows.push_back(journal_over("left by the released version before this one", Kind::set_aside, "an earlier version",
                              [](JournalTable& t) {
                                std::vector<jn::File> files = t.entries(t.before, t.after);
                                // This form is written out by hand because body() always adds the
                                // unchanged checksum and the sector checksums, which it lacks. It
                                // is sealed in full, so it counts as complete and is kept, not
                                // discarded.
                                std::string body = "VXJ2";
                                jn::put(body, files.size());
                                for (const jn::File& f : files) {
                                  jn::put(body, f.name.size());
                                  body += f.name;
                                  jn::put(body, f.old_size);
                                  jn::put(body, f.ranges.size());
                                  for (const jn::Range& r : f.ranges) {
                                    jn::put(body, r.offset);
                                    jn::put(body, r.size);
                                    body += r.old;
                                  }
                                }
                                return jn::sealed(body);
                              }));
  rows.push_back(journal_over("left by the released version before this one, cut short", Kind::discarded, "",
                              [](JournalTable&) { return std::string("VXJ2\x01\0\0\0", 8); }));
  rows.push_back(journal_over("no journal at all", Kind::set_aside, "no journal this version writes",
                              [](JournalTable&) { return std::string("a letter to the sysop\r\n"); }));
  rows.push_back(Row{"with a second link outside the board",
                     [](JournalTable& t) {
                       t.lay(t.before);
                       t.put("VELTRIX.JNL", t.journal);
                       // Laying the board does not clear the directory around it, so on the second
                       // call the link from the first is still there and link() would fail.
                       std::filesystem::remove(t.dir + "/other.jnl");
                       ASSERT_EQ(::link((t.board + "/VELTRIX.JNL").c_str(), (t.dir + "/other.jnl").c_str()), 0);
                     },
                     Kind::set_aside, "more than one link"});
  rows.push_back(Row{"a symbolic link",
                     [](JournalTable& t) {
                       t.lay(t.before);
                       t.write("journal", t.journal);
                       // The target is read from the board's directory and so leads to the genuine
                       // journal beside it. What it points to would be good; the link itself is
                       // the reason to refuse.
                       ASSERT_EQ(::symlink("../journal", (t.board + "/VELTRIX.JNL").c_str()), 0);
                     },
                     Kind::refused, "refusing a journal that is a symbolic link"});
  rows.push_back(Row{"a directory",
                     [](JournalTable& t) {
                       t.lay(t.before);
                       ASSERT_EQ(::mkdir((t.board + "/VELTRIX.JNL").c_str(), 0755), 0);
                     },
                     Kind::refused, "refusing a journal that is a directory"});
  rows.push_back(Row{"a FIFO nobody writes",
                     [](JournalTable& t) {
                       t.lay(t.before);
                       // Opening a FIFO for reading blocks until somebody writes, so a run that
                       // opened it in the ordinary way would hang here.
                       ASSERT_EQ(::mkfifo((t.board + "/VELTRIX.JNL").c_str(), 0644), 0);
                     },
                     Kind::refused, "refusing a journal that is no regular file"});
  rows.push_back(Row{"not applicable, with a directory VELTRIX.JNX in the way",
                     [](JournalTable& t) {
                       t.lay(t.before);
                       t.put("VELTRIX.JNL", "no journal");
                       // A file cannot be renamed over a directory. The journal then can be
                       // neither applied nor put away, and the run stops before it changes the
                       // files.
                       ASSERT_EQ(::mkdir((t.board + "/VELTRIX.JNX").c_str(), 0755), 0);
                     },
                     Kind::refused, "cannot set the journal aside as VELTRIX.JNX: Is a directory"});
  // Giving a file to another user needs root, so without it the row is left out of the table.
  if (::geteuid() == 0) {
    rows.push_back(Row{"another user's",
                       [](JournalTable& t) {
                         t.lay(t.before);
                         t.put("VELTRIX.JNL", t.journal);
                         ASSERT_EQ(::chown((t.board + "/VELTRIX.JNL").c_str(), 46199, 46199), 0);
                       },
                       Kind::refused, "refusing a journal that belongs to another user"});
  }
  return rows;
}

TEST_F(JournalTable, EveryJournalEndsAsItsKindSays) {
  std::string plain_after;
  // The bulletin is stored in code page 437 and the plain preview gives UTF-8, so the expected
  // screen is converted before the two are compared.
  append_cp437_as_utf8(plain_after, after.at("VELTRIX.BBS"));
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    // The same files without the journal, and what a run leaves in them.
    row.lay(*this);
    // A failed ASSERT in a row's function returns from that function only. This stops the test
    // before it goes on with a board that was half laid.
    if (HasFatalFailure()) return;
    // The status is taken without following a link, so a symbolic link, a directory or a FIFO is
    // not read here; reading the FIFO would block.
    const bool a_file = std::filesystem::is_regular_file(std::filesystem::symlink_status(board + "/VELTRIX.JNL"));
    const std::string laid = a_file ? get("VELTRIX.JNL") : "";
    std::filesystem::remove_all(board + "/VELTRIX.JNL");
    ASSERT_EQ(run_here(kNight).status, 0);
    // What the run makes of these files with no journal present. Rows set aside or discarded must
    // end with the same bytes, which shows that nothing of the journal reached the files.
    const Files without = journaled_files();
    Console plain_console;
    std::string plain_without;
    ASSERT_EQ(preview_board(board, kNightClock, plain_console, PreviewStyle::plain, &plain_without),
              FailureCode::complete);

    row.lay(*this);
    // The check and the preview must come before the run, which takes the journal away, and must
    // leave all of this as it is, the files beside the board included.
    const auto laid_out = everything();
    const std::string error_log = get("VELTRIX.ERR");
    const CheckResult check = check_board(board, kNightClock);
    Console preview_console;
    std::string screen;
    const FailureCode preview = preview_board(board, kNightClock, preview_console, PreviewStyle::plain, &screen);
    ASSERT_EQ(everything(), laid_out) << "the check or the preview changed a file";
    const RunOutcome run = run_here(kNight);

    // The reason may come from the run, the check or the preview; the texts a kind requires of one
    // of them are tested below.
    const std::string told = run.errors + check.report + check.errors + preview_console.errors;
    EXPECT_NE(told.find(row.said), std::string::npos) << told;
    EXPECT_EQ(read_file(outside), "outside the board");
    switch (row.kind) {
      case Kind::restored:
        EXPECT_EQ(run.status, 0) << run.errors;
        // The rollback gives the `before` files and the run then goes over them, so the result is
        // what the night's run would have left had it not been interrupted.
        EXPECT_EQ(journaled_files(), after);
        EXPECT_NE(run.errors.find("VELTRIX.JNL: a run that did not complete was rolled back"), std::string::npos);
        EXPECT_EQ(check.status, 0) << check.report;
        EXPECT_NE(check.report.find("VELTRIX.JNL:0: a run that did not complete left this journal"),
                  std::string::npos);
        EXPECT_EQ(preview, FailureCode::complete);
        EXPECT_EQ(screen, plain_after);
        break;
      case Kind::set_aside:
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(journaled_files(), without);
        // The journal is kept byte for byte, so that somebody can still look at it.
        EXPECT_EQ(get("VELTRIX.JNX"), laid);
        EXPECT_NE(run.errors.find("VELTRIX.JNL: not applied, as "), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(": set aside as VELTRIX.JNX, and the files are used as they are"),
                  std::string::npos);
        EXPECT_EQ(check.status, 65) << check.report;
        EXPECT_NE(check.report.find("VELTRIX.JNL:0: warning: not applied, as "), std::string::npos) << check.report;
        EXPECT_NE(check.report.find("the run sets it aside as VELTRIX.JNX"), std::string::npos);
        EXPECT_EQ(preview, FailureCode::complete);
        EXPECT_NE(preview_console.errors.find("VELTRIX.JNL: not applied"), std::string::npos);
        EXPECT_EQ(screen, plain_without);
        break;
      case Kind::discarded:
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(journaled_files(), without);
        EXPECT_FALSE(std::filesystem::exists(board + "/VELTRIX.JNX"));
        EXPECT_EQ(check.status, 0) << check.report;
        EXPECT_NE(check.report.find("VELTRIX.JNL:0: an incomplete journal"), std::string::npos);
        EXPECT_EQ(screen, plain_without);
        break;
      case Kind::refused:
        EXPECT_EQ(run.status, 7) << run.errors;
        EXPECT_NE(run.errors.find("veltrix: VELTRIX.JNL: " + row.said), std::string::npos) << run.errors;
        EXPECT_EQ(check.status, 7) << check.report;
        EXPECT_EQ(preview, FailureCode::tally_unavailable);
        // The refused rows lay the `before` files unchanged, so these are the bytes the run found.
        for (const char* name : kJournaled) EXPECT_EQ(get(name), before.at(name)) << name;
        break;
    }
    if (row.kind != Kind::refused) {
      // The link's own status is asked for, so that even a link leading nowhere would count as
      // still there.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(board + "/VELTRIX.JNL")));
      // Every file the journal did not name is as it was laid (but the error log).
      for (const char* name : {"ACTIVITY.LOG", "VELTRIX.INI"}) EXPECT_EQ(get(name), before.at(name)) << name;
      // What is said about a journal goes to standard error and not into the board's error log.
      EXPECT_EQ(get("VELTRIX.ERR"), error_log);
    }
    if (std::filesystem::exists(dir + "/other.jnl")) {
      // Setting the journal aside must not write through the name the two links share. The link is
      // then removed so that this test is not made for later rows.
      EXPECT_EQ(read_file(dir + "/other.jnl"), journal);
      std::filesystem::remove(dir + "/other.jnl");
    }
  }
}

// The genuine journal, changed in one point and sealed again over a tally the run had
// written: set aside, by the look as by the recovery, and nothing is touched.
TEST_F(JournalTable, AJournalWrittenForTheseFilesIsAppliedAndNoOtherIs) {
  std::vector<jn::File> files;
  ASSERT_TRUE(jn::take_apart(journal, &files));
  // take_apart() checks neither the trailer nor the checksums, so putting the parts together again
  // and getting the same bytes proves that nothing was lost. Without this, a change below might be
  // turned down for a fault of the taking apart.
  ASSERT_EQ(jn::journal_of(files), journal);
  const struct {
    const char* what;
    std::function<void(jn::File&)> change;
  } changes[] = {
      {"the new length one shorter", [](jn::File& f) { --f.new_size; }},
      {"the unchanged bytes' checksum", [](jn::File& f) { f.unchanged ^= 1; }},
      {"a sector's new checksum", [](jn::File& f) { f.ranges[0].sums[0] ^= 1; }},
      {"the first range moved by a block", [](jn::File& f) { f.ranges[0].offset += 4096; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // A copy for each change, so that every trial differs from the genuine journal in its own
    // point alone.
    std::vector<jn::File> changed = files;
    c.change(changed[0]);
    lay(before);
    put("VELTRIX.DAT", after.at("VELTRIX.DAT"));  // the tally written, so its new bytes count
    put("VELTRIX.JNL", jn::journal_of(changed));
    // Opened after the board is laid, because lay() removes the directory and makes a new one; a
    // handle from before would belong to the removed one.
    BoardDir dir_handle;
    ASSERT_TRUE(open_board_dir(board, dir_handle));
    std::vector<RestoredFile> predicted;
    JournalFailure failure;
    // The look comes first because the recovery moves the journal away. Both must reach the same
    // answer, or a check or preview would foretell something the run does not do.
    EXPECT_EQ(look_at_journal(dir_handle, &predicted, &failure), RecoveryResult::set_aside);
    EXPECT_EQ(recover_journal(dir_handle, &failure), RecoveryResult::set_aside);
    // This is the comparison that counts: a rollback would have put the old tally back, while the
    // plain bulletin has its old bytes either way.
    EXPECT_EQ(get("VELTRIX.DAT"), after.at("VELTRIX.DAT"));
    EXPECT_EQ(get("VELTRIX.BBS"), before.at("VELTRIX.BBS"));
  }
}

}  // namespace
}  // namespace veltrix::testing
