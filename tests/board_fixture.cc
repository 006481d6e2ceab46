/*
 * Gives each test its own temporary directory and builds the CRLF settings and tally files that go
 * into it. A board can then be run in two ways: inside the test process with a chosen clock, its
 * console text kept in the fixture, or as a forked child whose streams and exit status are
 * collected. The file helpers take names relative to the test's directory, while the process
 * helpers take the directory as an argument, so they also work without the fixture.
 */
#include "board_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltrix::testing {

RunClock fixed_clock() { return make_run_clock(1994, 2, 12, 6, 18, 30, 5); }

std::string settings_file(const std::string& local_flag, const std::string& bracket_limit,
                          const std::string& rank_rows) {
  return "THE NIGHT OWL BBS\r\nTop message posters\r\n" + local_flag + "\r\n" + bracket_limit + "\r\n" + rank_rows +
         "\r\n";
}

std::string stamp(const std::string& fourteen_digits) { return fourteen_digits + "\r\n"; }

// The name is padded or cut to 25 characters, so "LF ONE", 7 and 3 give the name, 19 spaces, then
// 0000700003 and CRLF. Five digits is a minimum width: a count above 99999 would widen the line
// past 37 bytes.
std::string user_line(const std::string& name, unsigned total, unsigned best) {
  char counts[16];
  std::snprintf(counts, sizeof counts, "%05u%05u", total, best);
  std::string line = name;
  line.resize(25, ' ');
  return line + counts + "\r\n";
}

void Board::SetUp() {
  std::string templ = (std::filesystem::temp_directory_path() / "veltrix-board-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `templ` holds the real path only after this call.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir = templ;
}

void Board::TearDown() {
  std::error_code ignored;
  // Undo read-only modes a test may have set, so the directory can go.
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir, ignored);
}

// Only the entries go; the directory itself stays, so `dir` remains valid for the next run.
void Board::fresh() {
  std::error_code ignored;
  for (auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string Board::path(const std::string& name) const { return dir + "/" + name; }

void Board::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << name;
}

std::string Board::read(const std::string& name) const { return read_file(path(name)); }

// A missing file and an empty one both give ""; use `exists` to tell them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Board::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path(name).c_str(), &st) == 0;
}

void Board::open_board_tally(bool use_index, TallyStore& store) const {
  BoardDir board;
  EXPECT_TRUE(open_board_dir(dir, board));
  int error = 0;
  TallyOptions options;
  options.use_index = use_index;
  EXPECT_EQ(open_tally(board, options, store, &error), TallyOpenResult::opened);
  EXPECT_EQ(store.index.usable, use_index);
}

FailureCode Board::run(const RunClock& clock) {
  Console console;
  FailureCode code = run_board(dir, clock, console);
  // Each run replaces the text of the one before, so check it before running again.
  console_output = console.output;
  console_errors = console.errors;
  return code;
}

pid_t start_program(const std::string& dir, const char* argument, int stdout_fd, unsigned seconds) {
  pid_t child = fork();
  if (child == 0) {
    if (seconds != 0) alarm(seconds);  // the alarm survives the exec
    int out = stdout_fd >= 0 ? stdout_fd : ::open("/dev/null", O_WRONLY);
    // The child leaves through _exit, so it neither flushes stdio buffers copied from the test
    // process nor runs its exit handlers. Status 126 means the set-up failed, 127 that the exec
    // did.
    if (chdir(dir.c_str()) != 0 || out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    // A null `argument` ends the list early, so the program then starts with no arguments.
    execl(VELTRIX_BINARY, VELTRIX_BINARY, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

std::map<std::string, std::string> Board::snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    // The mode is that of the entry itself, in decimal, so two snapshots differ when only
    // permissions have changed.
    entries[name] = std::to_string(st.st_mode) + ":" + read_file(entry.path().string());
  }
  return entries;
}

ProgramOutcome run_program(const std::string& dir, const std::vector<std::string>& arguments) {
  return run_program(dir, arguments, VELTRIX_BINARY, [] { return true; });
}

ProgramOutcome run_program(const std::string& dir, const std::vector<std::string>& arguments,
                           const std::string& binary, const std::function<bool()>& prepare) {
  ProgramOutcome outcome;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return outcome;
  if (pipe(err_pipe) != 0) return outcome;
  // These pointers borrow from `binary` and `arguments`, which must stay unchanged until the exec.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);  // a run that hangs ends rather than the suite
    if (!prepare()) _exit(125);
    if (chdir(dir.c_str()) != 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Both streams at once: a child that fills one pipe while we wait on the other would hang.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  for (int open_streams = 2; open_streams > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char block[4096];
      const ssize_t n = ::read(fds[i].fd, block, sizeof block);
      if (n > 0) {
        sinks[i]->append(block, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is ignored while the other is
        // still read.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal, such as the alarm's, has no exit status and gives -1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Blocks until every write end is closed, so a caller holding one for a pipe must close it first.
std::string drain(int fd) {
  std::string bytes;
  char block[4096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

std::string failed_console(const std::string& message) {
  return "\n" + std::string(kBanner) + "\n" + message + "\n";
}

}  // namespace veltrix::testing
