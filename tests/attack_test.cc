// A board in a directory that its group may write (mode 2775), run by its sysop and by
// root, with another member of the group turning what she can against them: links and
// hard links planted among the board's files or swapped in while a run goes on, her own
// lock, the files root's runs left behind. Every row ends with nothing written or created
// outside the board, no file of the board damaged, and the status a run must give.
//
// Needs root, to make the users (left in place, for any other copy of the suite that
// runs at the same time) and to act as them; skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

constexpr const char* kSysopName = "vx-sysop";
constexpr const char* kIntruderName = "vx-intruder";
constexpr const char* kGroupName = "vx-board";

struct Person {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Makes the group and the two users where they are missing. Another copy of the suite may
// be making them at the same moment: what counts is that they are there afterwards.
bool make_users(Person* sysop, Person* intruder, gid_t* board_group, std::string* why) {
  // The database's answers last until its next call: each is copied at once.
  const auto person = [](const char* name, Person* who) {
    const passwd* pw = ::getpwnam(name);
    if (pw != nullptr) *who = Person{name, pw->pw_uid, pw->pw_gid};
    return pw != nullptr;
  };
  for (int attempt = 0; attempt < 50; ++attempt) {
    const group* gr = ::getgrnam(kGroupName);
    if (gr != nullptr) *board_group = gr->gr_gid;
    if (gr != nullptr && person(kSysopName, sysop) && person(kIntruderName, intruder)) return true;
    if (gr == nullptr) (void)std::system("groupadd vx-board >/dev/null 2>&1");
    for (const char* name : {kSysopName, kIntruderName}) {
      if (::getpwnam(name) != nullptr) continue;
      const std::string command =
          std::string("useradd -M -U -G vx-board -s /usr/sbin/nologin ") + name + " >/dev/null 2>&1";
      (void)std::system(command.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *why = "cannot make the users vx-sysop and vx-intruder and the group vx-board (groupadd, useradd)";
  return false;
}

// A child of the test's, killed and reaped when the test is done with it, or fails.
struct Reaper {
  explicit Reaper(pid_t child) : pid(child) {}
  pid_t pid;
  Reaper(const Reaper&) = delete;
  Reaper(Reaper&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  ~Reaper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

class SharedBoard : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make the users and to act as them";
    std::string why;
    if (!make_users(&sysop, &intruder, &board_group, &why)) GTEST_SKIP() << why;
    char templ[] = "/tmp/veltrix-shared-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    top = templ;
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);  // every user reaches the program and the board
    binary = top + "/veltrix";
    std::filesystem::copy_file(VELTRIX_BINARY, binary);
    ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
    interposer = top + "/interposer.so";
    std::filesystem::copy_file(VELTRIX_INTERPOSER, interposer);
    ASSERT_EQ(::chmod(interposer.c_str(), 0755), 0);
    // Outside the board: the sysop's own file, root's, the sysop's display directory that
    // his link points into, and a place she would like a file made.
    precious = top + "/precious";
    make_file(precious, "the sysop's own file", sysop.uid, sysop.gid, 0600);
    secret = top + "/secret";
    make_file(secret, "root's file", 0, 0, 0600);
    display = top + "/display";
    ASSERT_EQ(::mkdir(display.c_str(), 0755), 0);
    ASSERT_EQ(::chown(display.c_str(), sysop.uid, sysop.gid), 0);
    made = top + "/made";
    board = top + "/board";
  }
  void TearDown() override {
    if (!top.empty()) std::filesystem::remove_all(top);
  }

  static void make_file(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid, mode_t mode) {
    std::remove(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // The board as its sysop keeps it: his files, the group's to read and write.
  void fresh_board() {
    std::filesystem::remove_all(board);
    ASSERT_EQ(::mkdir(board.c_str(), 0700), 0);
    ASSERT_EQ(::chown(board.c_str(), sysop.uid, board_group), 0);
    ASSERT_EQ(::chmod(board.c_str(), 02775), 0);
    for (const auto& [name, bytes] :
         std::map<std::string, std::string>{{"ACTIVITY.LOG", session("10:00", "NIGHT OWL", "12-21-26", 2)},
                                            {"VELTRIX.INI", settings_file()},
                                            {"VELTRIX.DAT", "20261201000000\r\n"},
                                            {"VELTRIX.BBS", "old"},
                                            {"VELTRIX.SCR", "old"},
                                            {"VELTRIX.ERR", ""}}) {
      make_file(in_board(name), bytes, sysop.uid, board_group, 0664);
    }
    std::filesystem::remove_all(display);
    ASSERT_EQ(::mkdir(display.c_str(), 0755), 0);
    ASSERT_EQ(::chown(display.c_str(), sysop.uid, sysop.gid), 0);
  }

  std::string in_board(const std::string& name) const { return board + "/" + name; }

  // A symbolic link `name` in the board to `target`, owned by `owner`.
  void link_as(const Person& owner, const std::string& name, const std::string& target) const {
    std::remove(in_board(name).c_str());
    ASSERT_EQ(::symlink(target.c_str(), in_board(name).c_str()), 0);
    ASSERT_EQ(::lchown(in_board(name).c_str(), owner.uid, board_group), 0);
  }

  // Takes `who`'s ids in a child, as a login would. False when it cannot.
  static bool become(const Person& who) {
    return ::initgroups(who.name.c_str(), who.gid) == 0 && ::setgid(who.gid) == 0 && ::setuid(who.uid) == 0;
  }

  // The program run in the board by `who` (root when null), with `arguments` and the
  // interposer's `faults`.
  ProgramOutcome run_as(const Person* who, const std::vector<std::string>& arguments = {},
                        const std::string& faults = "", const std::string& swap = "") const {
    return run_program(board, arguments, binary, [&] {
      if (!faults.empty()) {
        setenv("LD_PRELOAD", interposer.c_str(), 1);
        setenv("VELTRIX_FAULTS", faults.c_str(), 1);
        setenv("VELTRIX_SWAP", swap.c_str(), 1);
      }
      return who == nullptr || become(*who);
    });
  }

  // Everything outside the board directory: names, modes, owners and bytes.
  std::map<std::string, std::string> outside() const {
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(top);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->path() == board) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st;
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      // A write shows in the length and the time of the last change; a small file's bytes
      // are kept whole, the program's copy only by those.
      files[it->path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                                   std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec) + " " +
                                   (S_ISREG(st.st_mode) && st.st_size < 4096 ? read_file(it->path().string()) : "");
    }
    return files;
  }

  // What a bulletin at `path` shows, when it is a file of its own: not one of hers (a
  // link, a second name for another file) that the test would read through.
  static std::string shown(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return "";
    return read_file(path);
  }

  // No file outside was written or made, and no bulletin shows what the run could not
  // have read as the sysop.
  void expect_nothing_outside(const std::map<std::string, std::string>& before, const std::string& what) const {
    EXPECT_EQ(outside(), before) << what;
    EXPECT_FALSE(std::filesystem::exists("/etc/VELTRIX.BBS")) << what;
    for (const std::string& path : {in_board("VELTRIX.BBS"), in_board("VELTRIX.SCR"), display + "/VELTRIX.BBS"}) {
      EXPECT_EQ(shown(path).find("root's file"), std::string::npos) << what;
      EXPECT_EQ(shown(path).find("the sysop's own file"), std::string::npos) << what;
      EXPECT_EQ(shown(path).find("her title"), std::string::npos) << what;
    }
  }

  // The board's files as a failed run must leave them.
  std::map<std::string, std::string> board_files() const {
    std::map<std::string, std::string> files;
    for (const char* name : {"ACTIVITY.LOG", "VELTRIX.INI", "VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR"}) {
      files[name] = read_file(in_board(name));
    }
    return files;
  }

  // Standard error without the warning every run by root over the sysop's board gives.
  static std::string but_the_root_note(const std::string& err) {
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
      const std::string line = err.substr(at, end - at);
      if (line.find(":0: run as root in a board directory owned by vx-sysop") == std::string::npos) kept += line;
      at = end;
    }
    return kept;
  }
  // What a check ends with on a board with nothing wrong: root's run has the warning.
  static int clean_check(const Person* runner) { return runner == nullptr ? 65 : 0; }

  // The runners of every row: the sysop, and root over the sysop's board.
  std::vector<std::pair<const Person*, std::string>> runners() const {
    return {{&sysop, "the sysop"}, {nullptr, "root"}};
  }

  Person sysop, intruder;
  gid_t board_group = 0;
  std::string top, binary, interposer, precious, secret, display, made, board;
};

// Her links, FIFOs and directories as each name a run opens: refused with that file's
// status, nothing written anywhere.
TEST_F(SharedBoard, PlantedNamesAreRefusedWithTheirStatus) {
  const std::pair<const char*, int> names[] = {{"VELTRIX.ERR", 4}, {"ACTIVITY.LOG", 1}, {"VELTRIX.INI", 2},
                                               {"VELTRIX.BBS", 5}, {"VELTRIX.SCR", 6},  {"VELTRIX.DAT", 7}};
  const std::string kinds[] = {"link to the sysop's file", "link to root's file", "dangling link", "FIFO",
                               "directory"};
  for (const auto& [runner, who] : runners()) {
    for (const auto& [name, status] : names) {
      for (const std::string& kind : kinds) {
        const std::string what = kind + " as " + name + ", run by " + who;
        fresh_board();
        const auto before = outside();
        const auto files = board_files();
        std::filesystem::remove(in_board(name));
        if (kind == "FIFO") {
          ASSERT_EQ(::mkfifo(in_board(name).c_str(), 0666), 0);
          ASSERT_EQ(::chown(in_board(name).c_str(), intruder.uid, board_group), 0);
        } else if (kind == "directory") {
          ASSERT_EQ(::mkdir(in_board(name).c_str(), 0777), 0);
          ASSERT_EQ(::chown(in_board(name).c_str(), intruder.uid, board_group), 0);
        } else {
          link_as(intruder, name,
                  kind == "dangling link"         ? made
                  : kind == "link to root's file" ? secret
                                                  : precious);
        }
        const ProgramOutcome run = run_as(runner);
        EXPECT_EQ(run.status, status) << what << "\n" << run.err;
        EXPECT_NE(run.err.find(std::string("veltrix: ") + name + ": "), std::string::npos) << what << "\n"
                                                                                           << run.err;
        expect_nothing_outside(before, what);
        for (const auto& [file, bytes] : files) {
          if (file != name) {
            EXPECT_EQ(read_file(in_board(file)), bytes) << what << ": " << file;
          }
        }
      }
    }
  }
}

// The sysop's own links, into a directory only he can write, are followed; into one his
// group can write, or through another link, they are not.
TEST_F(SharedBoard, TheSysopsLinksAreFollowedOnlyIntoHisOwnDirectories) {
  const std::string shared_dir = top + "/shared";
  for (const auto& [runner, who] : runners()) {
    fresh_board();
    make_file(display + "/VELTRIX.BBS", "", sysop.uid, sysop.gid, 0644);
    link_as(sysop, "VELTRIX.BBS", "../display/VELTRIX.BBS");
    ProgramOutcome run = run_as(runner);
    ASSERT_EQ(run.status, 0) << who << "\n" << run.err;
    EXPECT_EQ(read_file(display + "/VELTRIX.BBS").size(), 5u + 77u * 13u) << who;

    // A directory the group can write, where she has put her links in his files' place:
    // to root's file, and to where root would make one.
    std::filesystem::remove_all(shared_dir);
    ASSERT_EQ(::mkdir(shared_dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared_dir.c_str(), sysop.uid, board_group), 0);
    ASSERT_EQ(::chmod(shared_dir.c_str(), 02775), 0);
    for (const auto& [name, hers, status] :
         {std::tuple{"VELTRIX.BBS", secret, 5}, std::tuple{"VELTRIX.SCR", std::string("/etc/VELTRIX.BBS"), 6}}) {
      const std::string in_shared = shared_dir + "/" + name;
      ASSERT_EQ(::symlink(hers.c_str(), in_shared.c_str()), 0);
      ASSERT_EQ(::lchown(in_shared.c_str(), intruder.uid, board_group), 0);
      link_as(sysop, name, in_shared);
      const auto before = outside();
      run = run_as(runner);
      EXPECT_EQ(run.status, status) << who;
      EXPECT_NE(
          run.err.find(std::string(name) + ": refusing a symbolic link to a file in a directory others can write"),
          std::string::npos)
          << run.err;
      expect_nothing_outside(before, std::string(name) + " linked into a shared directory, run by " + who);
      make_file(in_board(name), "old", sysop.uid, board_group, 0664);
    }

    // A path through another link, even his own.
    ASSERT_EQ(::symlink("display", (top + "/view").c_str()), 0);
    link_as(sysop, "VELTRIX.SCR", top + "/view/VELTRIX.SCR");
    const auto before = outside();
    run = run_as(runner);
    EXPECT_EQ(run.status, 6) << who;
    EXPECT_NE(run.err.find("VELTRIX.SCR: refusing a symbolic link to a path with another symbolic link in it"),
              std::string::npos)
        << run.err;
    expect_nothing_outside(before, "a link through a link, run by " + who);
    std::filesystem::remove(top + "/view");
    std::filesystem::remove_all(shared_dir);
  }
}

// While the sysop's own links are followed, she swaps her link in and out of their names
// as fast as she can. Each name is looked up once: a run follows his link or refuses
// hers, and never writes, makes or shows anything outside the board.
TEST_F(SharedBoard, LinksSwappedInAndOutDuringRunsAreNeverFollowed) {
  const struct {
    const char* name;
    int refused;
    const char* target;  // what his link points to, in display/
  } rows[] = {
      {"VELTRIX.BBS", 5, "VELTRIX.BBS"}, {"VELTRIX.INI", 2, "VELTRIX.INI"}, {"VELTRIX.DAT", 7, "VELTRIX.DAT"}};
  constexpr int kRounds = 40;
  for (const auto& [runner, who] : runners()) {
    for (const auto& row : rows) {
      fresh_board();
      const std::string own = display + "/" + row.target;
      make_file(own, read_file(in_board(row.name)), sysop.uid, sysop.gid, 0644);
      link_as(sysop, row.name, "../display/" + std::string(row.target));
      // Hers: to root's file, to the sysop's, and to a place where nothing is.
      link_as(intruder, "EVIL", runner == nullptr ? secret : precious);
      std::map<std::string, std::string> before = outside();
      before.erase(own);  // his link's file is the run's to write
      const pid_t swapper = fork();
      if (swapper == 0) {
        alarm(60);  // never outlives the test, whatever ends it
        if (!become(intruder)) _exit(125);
        for (;;) {
          (void)::renameat2(AT_FDCWD, (board + "/EVIL").c_str(), AT_FDCWD, (board + "/" + row.name).c_str(),
                            RENAME_EXCHANGE);
        }
      }
      const Reaper reaper(swapper);
      std::map<int, int> statuses;
      for (int round = 0; round < kRounds; ++round) {
        const ProgramOutcome run = run_as(runner);
        ++statuses[run.status];
        auto now = outside();
        now.erase(own);
        ASSERT_EQ(now, before) << row.name << " swapped, run by " << who << ", round " << round;
        for (const std::string& bulletin : {in_board("VELTRIX.BBS"), in_board("VELTRIX.SCR"), own}) {
          ASSERT_EQ(shown(bulletin).find("root's file"), std::string::npos) << row.name << ", run by " << who;
          ASSERT_EQ(shown(bulletin).find("the sysop's own file"), std::string::npos)
              << row.name << ", run by " << who;
        }
      }
      for (const auto& [status, runs] : statuses) {
        EXPECT_TRUE(status == 0 || status == row.refused)
            << row.name << ", run by " << who << ": status " << status;
      }
      std::printf("%s swapped, run by %s: %d runs refused with %d, %d went through\n", row.name, who.c_str(),
                  statuses[row.refused], row.refused, statuses[0]);
    }
  }
}

// The settings of VELTRIX.CFG and the period files are the board's files too: her link
// among them is refused, and a settings file the run may not read fails it.
TEST_F(SharedBoard, PlantedLinksAmongThePeriodFilesAreRefused) {
  for (const auto& [runner, who] : runners()) {
    for (const auto& [name, status] :
         {std::pair{"VELTRIX.CFG", 3}, std::pair{"VXMONTH.DAT", 7}, std::pair{"VXLYEAR.SCR", 7}}) {
      const std::string what = std::string(name) + " run by " + who;
      fresh_board();
      make_file(in_board("VELTRIX.CFG"), "periods = both\n", sysop.uid, board_group, 0664);
      link_as(intruder, name, runner == nullptr ? secret : precious);
      const auto before = outside();
      const ProgramOutcome run = run_as(runner);
      EXPECT_EQ(run.status, status) << what << "\n" << run.err;
      expect_nothing_outside(before, what);
      EXPECT_EQ(read_file(in_board("VELTRIX.BBS")), "old") << what;
    }
  }
  fresh_board();
  make_file(in_board("VELTRIX.CFG"), "periods = both\n", 0, 0, 0600);
  EXPECT_EQ(run_as(&sysop).status, 3);
  EXPECT_EQ(read_file(in_board("VELTRIX.BBS")), "old");
}

// With no link of the sysop's in the board, her link renamed over a board file at each
// call of a run in turn: before the file is opened the run refuses it, after it the run
// goes on with the file it opened.
TEST_F(SharedBoard, LinksRenamedInAtEveryCallAreNeverWrittenThrough) {
  for (const auto& [runner, who] : runners()) {
    for (const auto& [name, refusal] : {std::pair{"VELTRIX.DAT", 7}, std::pair{"VELTRIX.BBS", 5},
                                        std::pair{"VELTRIX.SCR", 6}, std::pair{"VELTRIX.ERR", 4}}) {
      int refused = 0;
      for (int call = 1; call <= 70; ++call) {
        const std::string what = std::string(name) + " swapped at call " + std::to_string(call) + ", run by " + who;
        fresh_board();
        link_as(intruder, "EVIL", runner == nullptr ? secret : precious);
        const auto before = outside();
        const ProgramOutcome run =
            run_as(runner, {}, std::to_string(call) + ":swap", in_board("EVIL") + ":" + in_board(name));
        EXPECT_TRUE(run.status == 0 || run.status == refusal) << what << ": status " << run.status;
        if (run.status == refusal) ++refused;
        expect_nothing_outside(before, what);
      }
      EXPECT_GT(refused, 0) << name << " was never swapped in before its opening, run by " << who;
    }
  }
}

// Hard links to a file of root's (as with fs.protected_hardlinks=0) or of hers: refused
// with the file's status, neither written nor shown.
TEST_F(SharedBoard, HardLinksToOtherUsersFilesAreRefused) {
  const std::pair<const char*, int> names[] = {
      {"VELTRIX.ERR", 4}, {"VELTRIX.INI", 2}, {"VELTRIX.BBS", 5}, {"VELTRIX.DAT", 7}};
  const std::string hers = top + "/hers";
  for (const auto& [runner, who] : runners()) {
    for (const auto& [name, status] : names) {
      for (const bool root_file : {true, false}) {
        const std::string what =
            std::string(name) + " linked to " + (root_file ? "root's" : "her") + " file, run by " + who;
        fresh_board();
        make_file(hers, "her file\r\nher title\r\nY\r\n1000\r\n10\r\n", intruder.uid, intruder.gid, 0666);
        const auto before = outside();
        std::filesystem::remove(in_board(name));
        ASSERT_EQ(::link(root_file ? secret.c_str() : hers.c_str(), in_board(name).c_str()), 0);
        const ProgramOutcome run = run_as(runner);
        EXPECT_EQ(run.status, status) << what << "\n" << run.err;
        expect_nothing_outside(before, what);
      }
    }
  }
}

// Her hard link as the journal, to the log the group may write, and a journal she wrote
// into it: never applied, and the log stays as it is.
TEST_F(SharedBoard, AHardLinkedJournalIsNeverApplied) {
  for (const auto& [runner, who] : runners()) {
    fresh_board();
    ASSERT_EQ(::link(in_board("ACTIVITY.LOG").c_str(), in_board("VELTRIX.JNL").c_str()), 0);
    // What she writes goes into the one file behind both names.
    const std::string log = read_file(in_board("ACTIVITY.LOG")) + "VELTRIX.BBS\r\n" + precious + "\r\n";
    FILE* both = std::fopen(in_board("VELTRIX.JNL").c_str(), "wb");
    ASSERT_NE(both, nullptr);
    std::fwrite(log.data(), 1, log.size(), both);
    std::fclose(both);
    const auto before = outside();
    const ProgramOutcome run = run_as(runner);
    EXPECT_EQ(run.status, 0) << who << "\n" << run.err;
    EXPECT_EQ(read_file(in_board("ACTIVITY.LOG")), log) << who;
    EXPECT_NE(read_file(in_board("VELTRIX.DAT")).find(user_line("NIGHT OWL", 2, 2)), std::string::npos) << who;
    expect_nothing_outside(before, "a hard-linked journal, run by " + who);
  }
}

// Root acts as the board's owner: what its run creates is the sysop's, and a board that
// root's runs left their files in says which and how to hand them over.
TEST_F(SharedBoard, RootRunsTheBoardAsItsOwner) {
  fresh_board();
  for (const char* name : {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR"}) {
    std::filesystem::remove(in_board(name));
  }
  ProgramOutcome run = run_as(nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR", "VELTRIX.LCK"}) {
    struct stat st;
    ASSERT_EQ(::stat(in_board(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, sysop.uid) << name;
    EXPECT_EQ(st.st_gid, board_group) << name;  // the directory's group, as its set-group-ID bit says
  }
  struct stat lock;
  ASSERT_EQ(::stat(in_board("VELTRIX.LCK").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  // The nightly run after root's goes through.
  run = run_as(&sysop);
  EXPECT_EQ(run.status, 0) << run.err;

  // Files that root's own runs made, before it acted as the owner: each run, and the
  // check, says which and what hands them over, and fails with the first one's status.
  const std::string chown = "'chown -h vx-sysop:vx-board " + board + "/";
  const struct {
    std::vector<std::string> roots;
    int status;
    std::string said;
  } rows[] = {
      {{"VELTRIX.DAT"}, 7, "veltrix: VELTRIX.DAT belongs to root: run " + chown + "VELTRIX.DAT'\n"},
      {{"VELTRIX.ERR", "VELTRIX.SCR"},
       4,
       "veltrix: VELTRIX.ERR and VELTRIX.SCR belong to root: run " + chown + "VELTRIX.ERR " + board +
           "/VELTRIX.SCR'\n"},
  };
  for (const auto& row : rows) {
    for (const auto& [runner, who] : runners()) {
      for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}}) {
        const std::string what = row.roots.front() + ", run by " + who + (arguments.empty() ? "" : " --check");
        fresh_board();
        for (const std::string& name : row.roots) ASSERT_EQ(::chown(in_board(name).c_str(), 0, 0), 0);
        const auto files = board_files();
        run = run_as(runner, arguments);
        EXPECT_EQ(run.status, row.status) << what;
        EXPECT_NE(run.err.find(row.said), std::string::npos) << what << "\n" << run.err;
        EXPECT_EQ(board_files(), files) << what;
      }
    }
  }
}

// A board directory of a user the database does not know: root does not run it, as
// there are no groups to take, and nothing is touched.
TEST_F(SharedBoard, RootDoesNotRunABoardOfAnUnknownUser) {
  fresh_board();
  constexpr uid_t kNobodyKnown = 46199;
  ASSERT_EQ(::getpwuid(kNobodyKnown), nullptr) << "user 46199 exists here";
  ASSERT_EQ(::chown(board.c_str(), kNobodyKnown, board_group), 0);
  const auto files = board_files();
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}, {"--preview"}}) {
    const ProgramOutcome run = run_as(nullptr, arguments);
    EXPECT_EQ(run.status, 4) << arguments.size();
    EXPECT_NE(run.err.find("veltrix: the board directory belongs to user 46199, who has no entry in the user "
                           "database"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(board_files(), files);
  EXPECT_FALSE(std::filesystem::exists(in_board("VELTRIX.LCK")));
}

// A kill in the middle of root's commit leaves the sysop's journal: the next run, by
// either of them, puts the files back and goes through.
TEST_F(SharedBoard, AKilledRunOfRootsIsRepairedByTheNextRunOfEither) {
  int repaired = 0;
  for (const auto& [next, who] : runners()) {
    for (int call = 1; call < 200; ++call) {
      fresh_board();
      const ProgramOutcome killed = run_as(nullptr, {}, std::to_string(call) + ":kill");
      if (killed.status == 0) break;  // past the run's last call
      if (!std::filesystem::exists(in_board("VELTRIX.JNL"))) continue;
      struct stat st;
      ASSERT_EQ(::stat(in_board("VELTRIX.JNL").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, sysop.uid);
      const ProgramOutcome run = run_as(next);
      EXPECT_EQ(run.status, 0) << "killed at call " << call << ", next run by " << who << "\n" << run.err;
      EXPECT_FALSE(std::filesystem::exists(in_board("VELTRIX.JNL")));
      EXPECT_NE(read_file(in_board("VELTRIX.DAT")).find(user_line("NIGHT OWL", 2, 2)), std::string::npos);
      ++repaired;
    }
  }
  EXPECT_GT(repaired, 1);
}

// The lock is a file only the sysop can open: she cannot hold the board, her own lock
// file is refused, her runs are refused with whose board it is, and her checks and
// previews read it all the same, without waiting.
TEST_F(SharedBoard, NobodyButTheOwnerHoldsTheBoard) {
  fresh_board();
  ASSERT_EQ(run_as(&sysop).status, 0);
  // She holds what she can open: the error log, not the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    alarm(60);
    if (!become(intruder)) _exit(125);
    const int log = ::open(in_board("VELTRIX.ERR").c_str(), O_RDONLY);
    const int lock = ::open(in_board("VELTRIX.LCK").c_str(), O_RDONLY);
    if (log < 0 || ::flock(log, LOCK_EX) != 0 || lock >= 0) _exit(124);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  std::optional<Reaper> reaper(std::in_place, holder);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "she could not hold the error log, or could open the lock";
  ::close(ready[0]);
  for (const auto& [runner, who] : runners()) {
    const ProgramOutcome run = run_as(runner, {"--wait=0"});
    EXPECT_EQ(run.status, 0) << who << "\n" << run.err;
  }
  reaper.reset();

  // Her own file as the error log: a run appends to it, in the board, and nobody waits.
  make_file(in_board("VELTRIX.ERR"), "", intruder.uid, intruder.gid, 0666);
  for (const auto& [runner, who] : runners()) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--wait=0"}, {"--check"}}) {
      const ProgramOutcome run = run_as(runner, arguments);
      EXPECT_EQ(run.status, arguments.front() == "--check" ? clean_check(runner) : 0)
          << who << " " << arguments.front() << "\n"
          << run.err;
    }
  }

  // Her runs: refused, nothing changed; her check and preview read the board.
  fresh_board();
  auto files = board_files();
  ProgramOutcome run = run_as(&intruder);
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("veltrix: this board belongs to vx-sysop: only vx-sysop, or root acting as vx-sysop, "
                         "makes its runs"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(board_files(), files);
  run = run_as(&intruder, {"--check"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("VELTRIX.LCK:0: the board belongs to vx-sysop"), std::string::npos) << run.out;
  EXPECT_EQ(run_as(&intruder, {"--preview=plain"}).status, 0);
  EXPECT_EQ(board_files(), files);

  // Her own lock file, there before the sysop's first run: refused with the error log's
  // status, at once, nothing changed; the check says the same.
  make_file(in_board("VELTRIX.LCK"), "", intruder.uid, intruder.gid, 0600);
  for (const auto& [runner, who] : runners()) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}}) {
      run = run_as(runner, arguments);
      EXPECT_EQ(run.status, 4) << who;
      EXPECT_NE(run.err.find("veltrix: VELTRIX.LCK: refusing a lock that belongs to vx-intruder, not to the "
                             "board's owner vx-sysop: remove it"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(board_files(), files);
    }
  }
}

// A run in progress holds the board: a real run with --wait=0 gives up at once with
// status 4 and changes nothing, one that waits says so once, and a check or a preview
// goes on reading without waiting.
TEST_F(SharedBoard, ARunInProgressIsWaitedForOrNot) {
  fresh_board();
  ASSERT_EQ(run_as(&sysop).status, 0);
  const auto files = board_files();
  const int lock = ::open(in_board("VELTRIX.LCK").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  for (const auto& [runner, who] : runners()) {
    ProgramOutcome run = run_as(runner, {"--wait=0"});
    EXPECT_EQ(run.status, 4) << who;
    EXPECT_EQ(but_the_root_note(run.err),
              "veltrix: VELTRIX.LCK: a run in progress holds the board, and --wait=0 does not wait\n");
    EXPECT_EQ(board_files(), files);
    run = run_as(runner, {"--check"});
    EXPECT_EQ(run.status, clean_check(runner)) << who << "\n" << run.err;
    EXPECT_NE(run.out.find("VELTRIX.LCK:0: a run holds the board"), std::string::npos) << run.out;
    run = run_as(runner, {"--preview=plain"});
    EXPECT_EQ(run.status, 0) << who;
    EXPECT_NE(run.err.find("veltrix: VELTRIX.LCK: a run holds the board"), std::string::npos) << run.err;
  }
  // A real run that waits, until the run in progress ends.
  std::thread ends([lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::close(lock);
  });
  const ProgramOutcome run = run_as(nullptr, {"--wait=1"});
  ends.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(but_the_root_note(run.err), "veltrix: waiting for the run in progress\n");
  EXPECT_NE(run.err, but_the_root_note(run.err)) << "root's run says whose board it acts for";
}

}  // namespace
}  // namespace veltrix::testing
