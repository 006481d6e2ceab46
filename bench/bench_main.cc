// veltrix-bench VELTRIX_BINARY WORK_DIR [--rounds N] [--quick] [--pin CPUS|none] [--rows TEXT]
//
// Times whole runs of veltrix on generated boards against
//   grep -F -c -e '----------' -e 'message left' ACTIVITY.LOG
// over the same log, the floor that any reader of the log pays, and prints the machine
// and one Markdown table.
//
// How the figures are kept honest:
// - veltrix and grep take turns, round by round, after one warm-up round. A row's figure
//   is the median over the rounds of each round's veltrix/grep ratio, so a drift in the
//   machine's speed cancels out; each command's min and median times stand beside it.
// - Each command writes its console to a file of its own, emptied before its run and
//   outside the timing (grep stops at its first match when its output is /dev/null).
// - Every veltrix run finds the same board: the tally as generated, the bulletins and the
//   error log as a warm-up run left them, nothing else. They are put back, and flushed,
//   outside the timing; each run's result is checked against the warm-up run's.
// - Boards live on a tmpfs, which keeps the disk's flushes out of a comparison with a
//   command that writes nothing. The default board on disk, warm and with its log's pages
//   dropped from the page cache before every run, is shown for information.
// - The growth rows share their rounds, so their factor per doubling compares runs made
//   moments apart.
// - Every process runs on one processor, by default the last this process may use: a
//   command that migrates between processors, or waits for an idle one to wake, varies
//   from run to run far more than one that stays put.
//
// --rounds N sets the number of rounds (default 11); --quick takes 3 rounds and boards a
// tenth of the size, for trying the benchmark out; --pin 2,3 runs on those processors
// instead, --pin none wherever the system puts them; --rows TEXT measures only the rows
// whose label holds TEXT (a growth series whole or not at all). Progress goes to standard
// error, the report to standard output.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_generator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veltrix::bench::BoardShape;

constexpr int kDefaultRounds = 11;
constexpr int kQuickRounds = 3;
constexpr const char* kLog = "ACTIVITY.LOG";
constexpr const char* kTally = "VELTRIX.DAT";

// ---------------------------------------------------------------------------------------
// Failures and interruptions

// Every failure ends the benchmark through this exception; main removes the boards.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// Ctrl-C or a kill ends the benchmark at the next run, so that the boards (hundreds of
// megabytes of tmpfs, that is of memory) are removed rather than left behind.
void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void stop_if_interrupted() {
  if (g_interrupted) fail("interrupted");
}

// ---------------------------------------------------------------------------------------
// The command line

struct Options {
  std::string veltrix;   // absolute path of the binary under test
  std::string work_dir;  // absolute; the disk boards go here
  int rounds = kDefaultRounds;
  bool quick = false;
  std::string rows;  // --rows: only the rows whose label holds this text
  std::string pin;   // --pin as given: processor numbers, "none", or empty for the default
};

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr, "usage: %s VELTRIX_BINARY WORK_DIR [--rounds N] [--quick] [--pin CPUS|none] [--rows TEXT]\n",
               program);
  std::exit(2);
}

// Reads the command line; prints the usage and exits with status 2 on anything else.
Options parse_options(int argc, char** argv) {
  if (argc < 3) usage(argv[0]);
  Options options;
  options.veltrix = fs::absolute(argv[1]).string();
  options.work_dir = fs::absolute(argv[2]).string();
  std::optional<int> rounds;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) {
      options.quick = true;
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 1000) usage(argv[0]);
      rounds = static_cast<int>(n);
    } else if (!std::strcmp(argv[i], "--pin") && i + 1 < argc) {
      options.pin = argv[++i];
    } else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
      options.rows = argv[++i];
    } else {
      usage(argv[0]);
    }
  }
  options.rounds = rounds.value_or(options.quick ? kQuickRounds : kDefaultRounds);
  return options;
}

// ---------------------------------------------------------------------------------------
// The machine and its file systems

// The processor's "model name" in /proc/cpuinfo.
std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      return line.substr(line.find(':') + 2);
    }
  }
  return "unknown processor";
}

// The processors this process may run on, in increasing order.
std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// The processors of --pin: none for "none"; by default the last usable one (the first
// tends to take more of the system's interrupts). Fails on one this process may not use.
std::vector<int> chosen_cpus(const std::string& pin) {
  const std::vector<int> usable = usable_cpus();
  if (pin == "none" || usable.empty()) return {};
  if (pin.empty()) return {usable.back()};
  std::vector<int> cpus;
  std::istringstream list(pin);
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const long cpu = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || !std::count(usable.begin(), usable.end(), cpu)) {
      fail("--pin " + pin + ": no usable processor " + item);
    }
    cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

// Pins this process, and so the launcher and every command it starts, to `cpus`.
void pin_to(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) fail_errno("cannot pin to the processors chosen");
}

// "pinned to processor 14", "pinned to processors 2,3", "not pinned".
std::string pin_text(const std::vector<int>& cpus) {
  if (cpus.empty()) return "not pinned";
  std::string text = cpus.size() == 1 ? "pinned to processor " : "pinned to processors ";
  for (std::size_t i = 0; i < cpus.size(); ++i) text += (i ? "," : "") + std::to_string(cpus[i]);
  return text;
}

// One line: processor, cores online and those this process may run on, memory. Call
// before pinning.
std::string machine_line() {
  const std::size_t usable_cores = usable_cpus().size();
  const double memory_gib = static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024 * 1024);
  char line[512];
  std::snprintf(line, sizeof line, "%s, %ld cores online (%zu usable by this process), %.0f GiB",
                cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN), usable_cores, memory_gib);
  return line;
}

struct Mount {
  std::string dir;
  std::string type;
  std::string device;
};

// The mounts of /proc/mounts, in its order.
std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  std::ifstream table("/proc/mounts");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    Mount mount;
    if (fields >> mount.device >> mount.dir >> mount.type) mounts.push_back(mount);
  }
  return mounts;
}

// The mount that holds `path` (which must exist): the longest mount directory it lies in.
Mount mount_of(const std::string& path) {
  const std::string real = fs::canonical(path).string();
  Mount best{"/", "unknown", "unknown"};
  std::size_t best_length = 0;
  for (const Mount& mount : read_mounts()) {
    const bool inside = mount.dir == "/" || real == mount.dir || real.rfind(mount.dir + "/", 0) == 0;
    if (inside && mount.dir.size() >= best_length) {
      best = mount;
      best_length = mount.dir.size();
    }
  }
  return best;
}

std::uint64_t free_bytes(const std::string& dir) {
  struct statvfs info {};
  if (statvfs(dir.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// "ext4 on /dev/vda"
std::string mount_description(const std::string& path) {
  const Mount mount = mount_of(path);
  return mount.type + " on " + mount.device;
}

// A new, empty directory made from `pattern` (ending in XXXXXX), or nullopt.
std::optional<std::string> make_temp_dir(const std::string& pattern) {
  std::string name = pattern;
  if (mkdtemp(name.data()) == nullptr) return std::nullopt;
  return name;
}

// Where one kind of board is kept: a fresh directory, and what the table calls it.
struct Place {
  std::string root;
  std::string medium;  // "tmpfs", or the file system's type for a disk
  std::string note;    // said under the table when not empty
};

// A fresh directory on a tmpfs with `bytes_needed` free: /dev/shm first, then any other
// tmpfs mount that takes a new directory. Without one, a directory in the work directory,
// with a note saying so.
Place find_tmpfs_place(const std::string& work_dir, std::uint64_t bytes_needed) {
  std::vector<std::string> candidates = {"/dev/shm"};
  for (const Mount& mount : read_mounts()) {
    if (mount.type == "tmpfs" && mount.dir != "/dev/shm") candidates.push_back(mount.dir);
  }
  for (const std::string& dir : candidates) {
    std::error_code error;
    if (!fs::is_directory(dir, error) || mount_of(dir).type != "tmpfs") continue;
    if (free_bytes(dir) < bytes_needed) continue;
    if (auto root = make_temp_dir(dir + "/veltrix-bench-XXXXXX")) return {*root, "tmpfs", ""};
  }
  auto root = make_temp_dir(work_dir + "/tmpfs-fallback-XXXXXX");
  if (!root) fail_errno("cannot make a directory in " + work_dir);
  const Mount mount = mount_of(*root);
  return {*root, mount.type,
          "No tmpfs with room for the boards was found: the rows marked " + mount.type + " ran in " + work_dir +
              " instead, disk flushes included."};
}

// A fresh directory in the work directory, for the rows on disk.
Place make_disk_place(const std::string& work_dir) {
  auto root = make_temp_dir(work_dir + "/disk-XXXXXX");
  if (!root) fail_errno("cannot make a directory in " + work_dir);
  const Mount mount = mount_of(*root);
  std::string note;
  if (mount.type == "tmpfs") {
    note = "The work directory is on a tmpfs: the disk rows were not on a disk.";
  }
  return {*root, mount.type + " disk", note};
}

// ---------------------------------------------------------------------------------------
// Files

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the file's contents and waits until they are on the disk, so that no writeback
// of them falls into a timed run.
void write_file_synced(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail_errno("cannot write " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_errno("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (fdatasync(fd) != 0 || close(fd) != 0) fail_errno("cannot write " + path);
}

// Waits until the file's contents are on the disk.
void sync_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fdatasync(fd) != 0) fail_errno("cannot flush " + path);
  close(fd);
}

void sync_directory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_errno("cannot open " + dir);
  fsync(fd);
  close(fd);
}

// The tally but for its first line, the stamp, which holds the time of the run.
std::string without_stamp(const std::string& tally) {
  const std::size_t end = tally.find('\n');
  return end == std::string::npos ? std::string() : tally.substr(end + 1);
}

// Empties a command's output once it has been checked, so that on a disk its pages are
// dropped rather than written back during a later timed run.
void empty_file(const std::string& path) {
  if (truncate(path.c_str(), 0) != 0) fail_errno("cannot empty " + path);
}

// Writes the log's pages back and drops them from the page cache. Returns the fraction of
// its pages still cached afterwards (a tmpfs, for one, keeps them all).
double drop_from_page_cache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("cannot open " + path);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  struct stat info {};
  fstat(fd, &info);
  double cached = 0;
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  void* map = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map != MAP_FAILED) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    if (mincore(map, size, resident.data()) == 0) {
      const auto in_cache = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
      cached = static_cast<double>(in_cache) / static_cast<double>(resident.size());
    }
    munmap(map, size);
  }
  close(fd);
  return cached;
}

// ---------------------------------------------------------------------------------------
// Timed runs
//
// A child's ru_maxrss counts the memory of the process it was forked from as well as its
// own, so the runs are started by a launcher: a process forked at the very start, while
// the benchmark is still small, that runs one command at a time on request.

struct Sample {
  double seconds = 0;
  long peak_kib = 0;    // ru_maxrss
  int status = 0;       // as wait4 gives it
  int start_error = 0;  // errno when the command could not be started
};

struct Request {
  std::vector<std::string> argv;
  std::string dir;     // where the command runs
  std::string output;  // its standard output and error, emptied first
};

// The environment of the commands: ours, with LC_ALL=C, so that grep's figure does not
// depend on the locale the benchmark was started in.
std::vector<std::string> command_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "LC_ALL=", 7) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back("LC_ALL=C");
  return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs the request, its input from /dev/null. The time runs from just before the fork to
// just after the command is reaped; entering its directory and emptying its output file
// come before. Called in the launcher.
Sample run_request(Request request) {
  static std::vector<std::string> environment = command_environment();
  static std::vector<char*> envp = pointers_to(environment);
  std::vector<char*> args = pointers_to(request.argv);
  Sample sample;
  int out = -1;
  if (chdir(request.dir.c_str()) != 0 ||
      (out = open(request.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
    sample.start_error = errno;
    return sample;
  }
  struct rusage usage {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (child < 0) {
    sample.start_error = errno;
  } else {
    while (wait4(child, &sample.status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  const auto end = std::chrono::steady_clock::now();
  close(out);
  sample.seconds = std::chrono::duration<double>(end - start).count();
  sample.peak_kib = usage.ru_maxrss;
  return sample;
}

// Whole writes and reads on the launcher's pipes; false when the other end is gone.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A request on the pipe: the number of strings, then each string's length and bytes:
// the directory, the output file, the arguments.
bool send_request(int fd, const Request& request) {
  std::vector<const std::string*> strings = {&request.dir, &request.output};
  for (const std::string& arg : request.argv) strings.push_back(&arg);
  std::string frame;
  auto put = [&frame](std::uint32_t n) { frame.append(reinterpret_cast<const char*>(&n), sizeof n); };
  put(static_cast<std::uint32_t>(strings.size()));
  for (const std::string* s : strings) {
    put(static_cast<std::uint32_t>(s->size()));
    frame += *s;
  }
  return write_all(fd, frame.data(), frame.size());
}

std::optional<Request> receive_request(int fd) {
  std::uint32_t count = 0;
  if (!read_all(fd, &count, sizeof count) || count < 3) return std::nullopt;
  std::vector<std::string> strings(count);
  for (std::string& s : strings) {
    std::uint32_t size = 0;
    if (!read_all(fd, &size, sizeof size)) return std::nullopt;
    s.resize(size);
    if (!read_all(fd, s.data(), size)) return std::nullopt;
  }
  Request request;
  request.dir = strings[0];
  request.output = strings[1];
  request.argv.assign(strings.begin() + 2, strings.end());
  return request;
}

// The launcher's whole life: a run for every request, until the benchmark closes the pipe.
[[noreturn]] void serve_requests(int requests, int replies) {
  while (std::optional<Request> request = receive_request(requests)) {
    const Sample sample = run_request(*request);
    if (!write_all(replies, &sample, sizeof sample)) break;
  }
  _exit(0);
}

class Launcher {
 public:
  // Forks the launcher; call before the benchmark holds any sizeable memory.
  Launcher() {
    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) fail_errno("pipe");
    pid_ = fork();
    if (pid_ < 0) fail_errno("fork");
    if (pid_ == 0) {
      close(requests[1]);
      close(replies[0]);
      serve_requests(requests[0], replies[1]);
    }
    close(requests[0]);
    close(replies[1]);
    to_launcher_ = requests[1];
    from_launcher_ = replies[0];
  }

  // Closing the request pipe ends the launcher.
  ~Launcher() {
    close(to_launcher_);
    close(from_launcher_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // One timed run of `argv` in `dir`, its console to `output`.
  Sample run(const std::vector<std::string>& argv, const std::string& dir, const std::string& output) {
    Sample sample;
    if (!send_request(to_launcher_, {argv, dir, output}) || !read_all(from_launcher_, &sample, sizeof sample)) {
      stop_if_interrupted();
      fail("the launcher ended");
    }
    if (sample.start_error) fail("cannot start " + argv[0] + ": " + std::strerror(sample.start_error));
    return sample;
  }

 private:
  pid_t pid_ = -1;
  int to_launcher_ = -1;
  int from_launcher_ = -1;
};

bool exited_cleanly(const Sample& sample) { return WIFEXITED(sample.status) && WEXITSTATUS(sample.status) == 0; }

// ---------------------------------------------------------------------------------------
// What is measured

// One row of the table.
struct RowPlan {
  std::string label;
  BoardShape shape;
  bool on_disk = false;   // in the work directory rather than on the tmpfs
  bool cold_log = false;  // the log's pages dropped from the page cache before every run
  bool growth = false;    // shows its factor per doubling against the growth row before it
  std::string series;     // growth rows: the rows of one series, compared in turn
  // The board with a VELTRIX.CFG that keeps both periods and leaves out its ten most active
  // users; its time is told against the row before, measured in the same rounds.
  bool periods = false;
};

// Rows measured in the same rounds.
using Group = std::vector<RowPlan>;

// "250k", "1M", "3".
std::string count_text(std::uint64_t n) {
  if (n >= 1'000'000 && n % 1'000'000 == 0) return std::to_string(n / 1'000'000) + "M";
  if (n >= 1'000'000 && n % 100'000 == 0) {
    return std::to_string(n / 1'000'000) + "." + std::to_string(n / 100'000 % 10) + "M";
  }
  if (n >= 1'000 && n % 1'000 == 0) return std::to_string(n / 1'000) + "k";
  return std::to_string(n);
}

std::string shape_text(const BoardShape& shape) {
  return count_text(shape.sessions) + " sessions, " + count_text(shape.users) + " users";
}

// The rows, grouped by the rounds they share. --quick divides every board by ten (but for
// the start-up board, which stays at three sessions).
std::vector<Group> benchmark_plan(bool quick) {
  const std::uint64_t scale = quick ? 10 : 1;
  auto shape = [&](std::uint64_t sessions, std::uint32_t users) {
    BoardShape s;
    s.sessions = std::max<std::uint64_t>(sessions / scale, 1);
    s.users = std::max<std::uint32_t>(static_cast<std::uint32_t>(users / scale), 1);
    return s;
  };
  auto row = [](std::string what, BoardShape s) {
    RowPlan plan;
    plan.label = what + ": " + shape_text(s);
    plan.shape = s;
    return plan;
  };
  const BoardShape default_board = shape(1'000'000, 20'000);
  BoardShape start_up;
  start_up.sessions = 3;
  start_up.users = 3;

  std::vector<Group> plan;
  RowPlan periods = row("default board with periods and ten names left out", default_board);
  periods.periods = true;
  plan.push_back({row("default board", default_board), periods});
  plan.push_back({row("many users", shape(1'000'000, 200'000))});
  plan.push_back({row("small board", shape(10'000, 500))});
  plan.push_back({row("start-up", start_up)});

  Group growth;
  for (std::uint64_t sessions : {250'000u, 1'000'000u, 4'000'000u}) {
    growth.push_back(row("growth", shape(sessions, 20'000)));
    growth.back().growth = true;
    growth.back().series = "sessions";
  }
  plan.push_back(growth);

  // One line of the tally edited by hand, of each kind, on the default board and at 200k
  // users; the first kind at 10k sessions too, where the tally's own cost shows.
  using veltrix::bench::TallyEdit;
  for (const TallyEdit edit :
       {TallyEdit::two_trailing_blanks, TallyEdit::trailing_blank, TallyEdit::blank_in_count, TallyEdit::cut_to_30,
        TallyEdit::no_last_line_end, TallyEdit::empty_last_line, TallyEdit::mark_before_last}) {
    for (const BoardShape& base : {default_board, shape(1'000'000, 200'000)}) {
      BoardShape s = base;
      s.edit = edit;
      plan.push_back({row(std::string("hand-edited tally, ") + veltrix::bench::edit_text(edit), s)});
    }
  }
  BoardShape few_sessions = shape(10'000, 200'000);
  few_sessions.edit = TallyEdit::two_trailing_blanks;
  plan.push_back({row("hand-edited tally, two trailing blanks", few_sessions)});

  // Every name 25 characters long and ending in a digit: a name may stand over the
  // counts of another line.
  for (const BoardShape& base : {default_board, shape(100'000, 200'000)}) {
    BoardShape s = base;
    s.digit_names = true;
    plan.push_back({row("names ending in a digit", s)});
  }
  // Short names, blanks in their columns 10 to 24, and names that end in digits after
  // blanks: such a name may stand over the counts of any short name's line.
  for (const BoardShape& base : {default_board, shape(10'000, 150'000)}) {
    BoardShape s = base;
    s.short_names = true;
    plan.push_back({row("short names and names ending in digits after blanks", s)});
  }

  // Every line of the tally cut short: each user's first session writes a whole line
  // over the user's.
  for (const BoardShape& base : {default_board, shape(1'000'000, 200'000)}) {
    BoardShape s = base;
    s.cut_lines = true;
    plan.push_back({row("every tally line cut to 30 characters", s)});
  }

  // Big tallies: about 700k lines (26 MB) and 1M lines (37 MB); two users in three have
  // a line.
  plan.push_back({row("big tally, 26 MB", shape(1'000'000, 1'050'000))});
  plan.push_back({row("big tally, 37 MB", shape(1'000'000, 1'500'000))});
  plan.push_back({row("big tally, 37 MB, few sessions", shape(10'000, 1'500'000))});

  Group users;
  for (std::uint32_t n : {250'000u, 500'000u, 1'000'000u}) {
    users.push_back(row("growth in users", shape(10'000, n)));
    users.back().growth = true;
    users.back().series = "users";
  }
  plan.push_back(users);

  RowPlan disk = row("default board, for information", default_board);
  disk.on_disk = true;
  plan.push_back({disk});
  RowPlan cold = row("default board, log dropped from the page cache, for information", default_board);
  cold.on_disk = true;
  cold.cold_log = true;
  plan.push_back({cold});
  return plan;
}

// A generous guess at the bytes a board takes with both output files.
std::uint64_t bytes_for(const BoardShape& shape) {
  return shape.sessions * 200 + std::uint64_t{shape.users} * 120 + (1u << 20);
}

// The room the largest group of tmpfs boards needs at once.
std::uint64_t tmpfs_bytes_needed(const std::vector<Group>& plan) {
  std::uint64_t most = 0;
  for (const Group& group : plan) {
    std::uint64_t bytes = 0;
    for (const RowPlan& plan : group) {
      if (!plan.on_disk) bytes += bytes_for(plan.shape);
    }
    most = std::max(most, bytes);
  }
  return most;
}

// ---------------------------------------------------------------------------------------
// Boards

// A generated board and what each of its runs must find and leave.
struct Board {
  std::string root;         // holds the board and the commands' output files
  std::string dir;          // the board itself
  std::string veltrix_out;  // veltrix's console
  std::string grep_out;     // grep's count
  std::uint64_t log_bytes = 0;
  std::uint64_t tally_bytes = 0;  // the tally as generated, which every run reads
  struct timespec log_mtime {};
  // Every file of the board but the log, as each veltrix run finds it.
  std::map<std::string, std::string> snapshot;
  std::string tally_after;          // the tally the warm-up run left, but for its stamp
  std::uint64_t console_bytes = 0;  // what the warm-up run printed
  std::string grep_count;           // what the warm-up grep printed
};

// Over the log and the tally: the floor any reader of both pays.
const std::vector<std::string> kGrep = {"grep", "-F", "-c", "-e", "----------", "-e", "message left", kLog, kTally};

// The two commands compared, each started by the launcher on a board.
struct Contenders {
  Launcher& launcher;
  std::string veltrix;

  Sample veltrix_on(const Board& board) { return launcher.run({veltrix}, board.dir, board.veltrix_out); }
  Sample grep_on(const Board& board) { return launcher.run(kGrep, board.dir, board.grep_out); }
};

// Writes a board of `shape` into a new directory `root`/board and flushes it, so that no
// writeback of it falls into a timed run.
Board generate(const std::string& root, const BoardShape& shape) {
  Board board;
  board.root = root;
  board.dir = root + "/board";
  board.veltrix_out = root + "/veltrix.out";
  board.grep_out = root + "/grep.out";
  fs::create_directories(board.dir);
  if (!veltrix::bench::generate_board(board.dir, shape)) fail("cannot write a board in " + board.dir);
  for (const fs::directory_entry& entry : fs::directory_iterator(board.dir)) {
    sync_file(entry.path().string());
  }
  sync_directory(board.dir);
  struct stat log {};
  if (stat((board.dir + "/" + kLog).c_str(), &log) != 0) fail_errno("cannot find the log");
  board.log_bytes = static_cast<std::uint64_t>(log.st_size);
  board.log_mtime = log.st_mtim;
  board.tally_bytes = fs::file_size(board.dir + "/" + kTally);
  return board;
}

// The settings file of a periods row: both periods, and the ten users with the most
// messages in the generated tally left out of the rankings.
void write_periods_config(const Board& board) {
  std::istringstream tally(read_file(board.dir + "/" + kTally));
  std::vector<std::pair<long, std::string>> users;
  std::string line;
  std::getline(tally, line);  // the stamp
  while (std::getline(tally, line)) {
    if (line.size() >= 35) users.emplace_back(std::stol(line.substr(25, 5)), line.substr(0, 25));
  }
  const std::size_t most = std::min<std::size_t>(10, users.size());
  std::partial_sort(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(most), users.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string config = "periods = both\r\n";
  for (std::size_t i = 0; i < most; ++i) {
    std::string name = users[i].second;
    name.erase(name.find_last_not_of(' ') + 1);
    config += "exclude = " + name + "\r\n";
  }
  write_file_synced(board.dir + "/VELTRIX.CFG", config);
}

// Every file of the board but the log, by name.
std::map<std::string, std::string> board_files(const Board& board) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(board.dir)) {
    const std::string name = entry.path().filename().string();
    if (name != kLog) files[name] = read_file(entry.path().string());
  }
  return files;
}

// Puts the board back as the snapshot holds it, flushed: files the snapshot does not
// hold (a tally's temporary, say) are removed.
void restore(const Board& board) {
  for (const fs::directory_entry& entry : fs::directory_iterator(board.dir)) {
    const std::string name = entry.path().filename().string();
    if (name != kLog && !board.snapshot.count(name)) fs::remove(entry.path());
  }
  for (const auto& [name, bytes] : board.snapshot) write_file_synced(board.dir + "/" + name, bytes);
  sync_directory(board.dir);
}

// One veltrix run and one grep run, not timed, on the board as generated: afterwards the
// snapshot holds the bulletins and error log that run left with the generated tally, and
// the board records what every later run must leave and print.
void warm_up(Board& board, Contenders& contenders) {
  const std::string generated_tally = read_file(board.dir + "/" + kTally);
  if (!exited_cleanly(contenders.veltrix_on(board))) {
    fail("veltrix failed on the board in " + board.dir + "; its console is in " + board.veltrix_out);
  }
  board.snapshot = board_files(board);
  board.snapshot[kTally] = generated_tally;
  board.tally_after = without_stamp(read_file(board.dir + "/" + kTally));
  board.console_bytes = fs::file_size(board.veltrix_out);
  restore(board);

  if (!exited_cleanly(contenders.grep_on(board))) fail("grep failed on " + board.dir);
  board.grep_count = read_file(board.grep_out);
}

// Fails unless the veltrix run went through and did what the warm-up run did, on a log
// it left alone.
void check_veltrix_run(const Board& board, const Sample& sample) {
  if (!exited_cleanly(sample)) {
    fail("veltrix failed (status " + std::to_string(sample.status) + ") in " + board.dir);
  }
  if (fs::file_size(board.veltrix_out) != board.console_bytes ||
      without_stamp(read_file(board.dir + "/" + kTally)) != board.tally_after) {
    fail("a veltrix run in " + board.dir + " did not repeat the warm-up run");
  }
  struct stat log {};
  if (stat((board.dir + "/" + kLog).c_str(), &log) != 0 ||
      static_cast<std::uint64_t>(log.st_size) != board.log_bytes || log.st_mtim.tv_sec != board.log_mtime.tv_sec ||
      log.st_mtim.tv_nsec != board.log_mtime.tv_nsec) {
    fail("the log in " + board.dir + " changed");
  }
}

void check_grep_run(const Board& board, const Sample& sample) {
  if (!exited_cleanly(sample) || read_file(board.grep_out) != board.grep_count) {
    fail("grep did not repeat its count in " + board.dir);
  }
}

// ---------------------------------------------------------------------------------------
// Measuring

struct RowResult {
  RowPlan plan;
  Board board;
  std::string medium;
  std::vector<double> veltrix_seconds;  // one a round
  std::vector<double> grep_seconds;
  long peak_kib = 0;       // veltrix's largest ru_maxrss over the rounds
  double most_cached = 0;  // cold rows: the largest fraction of the log left cached
};

// Before a cold row's run: the log out of the page cache, noting what stayed.
void prepare_cold(RowResult& row) {
  if (row.plan.cold_log) {
    row.most_cached = std::max(row.most_cached, drop_from_page_cache(row.board.dir + "/" + kLog));
  }
}

// One round: on each row's board in turn, a veltrix run then a grep run, each prepared
// outside its timing and checked after it.
void run_round(std::vector<RowResult>& rows, Contenders& contenders) {
  for (RowResult& row : rows) {
    restore(row.board);
    prepare_cold(row);
    stop_if_interrupted();
    Sample run = contenders.veltrix_on(row.board);
    stop_if_interrupted();
    check_veltrix_run(row.board, run);
    empty_file(row.board.veltrix_out);
    row.veltrix_seconds.push_back(run.seconds);
    row.peak_kib = std::max(row.peak_kib, run.peak_kib);

    prepare_cold(row);
    Sample grep = contenders.grep_on(row.board);
    stop_if_interrupted();
    check_grep_run(row.board, grep);
    empty_file(row.board.grep_out);
    row.grep_seconds.push_back(grep.seconds);
  }
}

// Generates the group's boards, warms them up and measures them over `rounds` rounds;
// removes the boards afterwards.
std::vector<RowResult> measure_group(const Group& group, const Place& tmpfs, const Place& disk, int rounds,
                                     Contenders& contenders) {
  static int boards_made = 0;
  std::vector<RowResult> rows;
  for (const RowPlan& plan : group) {
    const Place& place = plan.on_disk ? disk : tmpfs;
    std::fprintf(stderr, "generating %s on %s...\n", shape_text(plan.shape).c_str(), place.medium.c_str());
    RowResult row;
    row.plan = plan;
    row.medium = place.medium;
    row.board = generate(place.root + "/board-" + std::to_string(++boards_made), plan.shape);
    if (plan.periods) write_periods_config(row.board);
    stop_if_interrupted();
    warm_up(row.board, contenders);
    rows.push_back(std::move(row));
  }
  std::fprintf(stderr, "measuring %s%s, %d rounds...\n", group.front().label.c_str(),
               group.size() > 1 ? " and the rest of its series" : "", rounds);
  for (int round = 0; round < rounds; ++round) run_round(rows, contenders);
  for (const RowResult& row : rows) fs::remove_all(row.board.root);
  return rows;
}

// ---------------------------------------------------------------------------------------
// Figures

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Element by element, a[i] / b[i].
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

// The factor per doubling of the sessions from `before` to `after`: the median over the
// rounds of after's time over before's, to the power 1 / the number of doublings.
double factor_per_doubling(const std::vector<double>& before, const std::vector<double>& after,
                           double sessions_ratio) {
  return std::pow(median(ratios(after, before)), 1.0 / std::log2(sessions_ratio));
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// "0.233 s", "6.3 ms", "0.95 ms".
std::string time_text(double seconds) {
  if (seconds >= 0.1) return format("%.3f s", seconds);
  if (seconds >= 0.01) return format("%.1f ms", seconds * 1e3);
  return format("%.2f ms", seconds * 1e3);
}

// In MB of 10^6 bytes: "115 MB", "4.9 MB", "0.49 MB", "99 B".
std::string size_text(std::uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  if (mb >= 100) return format("%.0f MB", mb);
  if (mb >= 1) return format("%.1f MB", mb);
  if (mb >= 0.01) return format("%.2f MB", mb);
  return std::to_string(bytes) + " B";
}

// The memory budget of a run on this board: 16 MB and three times the tally it reads.
double budget_mb(const Board& board) { return 16.0 + 3.0 * static_cast<double>(board.tally_bytes) / 1e6; }

// "5.2 of 17.5 MB"
std::string memory_text(const RowResult& row) {
  const double peak_mb = static_cast<double>(row.peak_kib) * 1024.0 / 1e6;
  return format("%.1f", peak_mb) + " of " + format("%.1f MB", budget_mb(row.board));
}

// The growth cell: the factor per doubling against the growth row before, veltrix's and
// grep's; empty for other rows and the first of the series.
// The growth of a row's board over the row before it: its sessions' or, where those are
// the same, its users'.
double growth_of(const RowResult& row, const RowResult& before) {
  if (row.plan.shape.sessions != before.plan.shape.sessions) {
    return static_cast<double>(row.plan.shape.sessions) / static_cast<double>(before.plan.shape.sessions);
  }
  return static_cast<double>(row.plan.shape.users) / static_cast<double>(before.plan.shape.users);
}

std::string growth_text(const RowResult& row, const RowResult* before) {
  if (!row.plan.growth || !before || before->plan.series != row.plan.series) return "";
  const double growth = growth_of(row, *before);
  return format("×%.2f", factor_per_doubling(before->veltrix_seconds, row.veltrix_seconds, growth)) +
         format(" (grep ×%.2f)", factor_per_doubling(before->grep_seconds, row.grep_seconds, growth));
}

void print_cells(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  std::printf("%s\n", line.c_str());
}

// The table, a row per result in the order of the plan.
void print_table(const std::vector<RowResult>& rows) {
  print_cells({"board", "on", "log", "tally", "veltrix min", "veltrix median", "grep min", "grep median", "ratio",
               "ratio range", "per doubling", "veltrix peak memory"});
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|\n");
  const RowResult* growth_before = nullptr;
  for (const RowResult& row : rows) {
    const std::vector<double> ratio = ratios(row.veltrix_seconds, row.grep_seconds);
    print_cells({row.plan.label, row.medium, size_text(row.board.log_bytes), size_text(row.board.tally_bytes),
                 time_text(minimum(row.veltrix_seconds)), time_text(median(row.veltrix_seconds)),
                 time_text(minimum(row.grep_seconds)), time_text(median(row.grep_seconds)),
                 format("%.2f", median(ratio)),
                 format("%.2f", minimum(ratio)) + "-" + format("%.2f", maximum(ratio)),
                 growth_text(row, growth_before), memory_text(row)});
    if (row.plan.growth) growth_before = &row;
  }
}

// The bounds the rows are held to, each with what the table shows of it: no ratio above
// 1.5, the four boards' targets, growth linear (×2 ± 15% a doubling), memory within 16 MB
// and three times the tally.
void print_bounds(const std::vector<RowResult>& rows) {
  const RowResult* highest = nullptr;
  double highest_ratio = 0;
  bool memory_met = true;
  const RowResult* growth_before = nullptr;
  double least_factor = 1e9, most_factor = 0;
  for (const RowResult& row : rows) {
    const double ratio = median(ratios(row.veltrix_seconds, row.grep_seconds));
    if (!row.plan.on_disk && ratio > highest_ratio) {
      highest_ratio = ratio;
      highest = &row;
    }
    if (static_cast<double>(row.peak_kib) * 1024.0 / 1e6 > budget_mb(row.board)) memory_met = false;
    if (row.plan.growth && growth_before && growth_before->plan.series == row.plan.series) {
      const double factor =
          factor_per_doubling(growth_before->veltrix_seconds, row.veltrix_seconds, growth_of(row, *growth_before));
      least_factor = std::min(least_factor, factor);
      most_factor = std::max(most_factor, factor);
    }
    if (row.plan.growth) growth_before = &row;
  }
  auto met = [](bool yes) { return yes ? "met" : "NOT met"; };
  std::printf("\nBounds:\n");
  if (highest) {
    std::printf("- every row on tmpfs at most 1.5 × grep: %s (the highest, %.2f: %s)\n", met(highest_ratio <= 1.5),
                highest_ratio, highest->plan.label.c_str());
  }
  const struct {
    const char* label;
    double target;
  } targets[] = {{"default board", 0.8}, {"many users", 0.9}, {"small board", 1.2}, {"start-up", 1.5}};
  for (const auto& target : targets) {
    for (const RowResult& row : rows) {
      if (row.plan.label.rfind(std::string(target.label) + ":", 0) != 0) continue;
      const double ratio = median(ratios(row.veltrix_seconds, row.grep_seconds));
      std::printf("- %s at most %.1f: %.3f, %s\n", row.plan.label.c_str(), target.target, ratio,
                  met(ratio <= target.target));
    }
  }
  if (most_factor > 0) {
    std::printf("- growth ×2 ± 15%% a doubling of the sessions and of the users: ×%.2f to ×%.2f, %s\n",
                least_factor, most_factor, met(least_factor >= 1.7 && most_factor <= 2.3));
  }
  std::printf("- peak memory within 16 MB + 3 × the tally on every row: %s\n", met(memory_met));
}

// What the table's figures are, and anything that kept a row from being what it says.
void print_notes(const std::vector<RowResult>& rows, int rounds, long idle_peak_kib,
                 const std::vector<std::string>& place_notes) {
  std::printf(
      "\nEach row: %d alternating rounds of one veltrix run and one `grep -F -c -e '----------' "
      "-e 'message left' ACTIVITY.LOG VELTRIX.DAT` (LC_ALL=C) after a warm-up round; wall times of whole "
      "processes, each writing its console to a file of its own. Ratio: the median over the "
      "rounds of veltrix's time over grep's in the same round; range: the least and greatest "
      "of them. Every veltrix run finds the same board (the generated tally, the bulletins of "
      "an earlier run), put back outside the timing. Per doubling: the median over the rounds "
      "of a growth row's time over the row above, to the power 1 / doublings of the sessions "
      "(of the users, where the sessions are the same). "
      "Peak memory: veltrix's largest resident set (ru_maxrss) against 16 MB + 3 × the tally "
      "it reads (a process that does nothing, started the same way, shows %.1f MB); MB are "
      "10^6 bytes.\n",
      rounds, static_cast<double>(idle_peak_kib) * 1024.0 / 1e6);
  for (const RowResult& row : rows) {
    if (row.plan.cold_log) {
      std::printf(
          "\n\"%s\": the log was written back and dropped from the page cache "
          "(POSIX_FADV_DONTNEED) before every run; at most %.0f%% of its pages were "
          "still cached afterwards.\n",
          row.plan.label.c_str(), row.most_cached * 100);
    }
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (!rows[i].plan.periods) continue;
    const std::vector<double> against = ratios(rows[i].veltrix_seconds, rows[i - 1].veltrix_seconds);
    std::printf(
        "\n\"%s\": the same board with a VELTRIX.CFG of `periods = both` and ten `exclude` "
        "lines (its most active users), measured in the same rounds as the row above; "
        "veltrix's time over the row above's: median %.2f, range %.2f-%.2f.\n",
        rows[i].plan.label.c_str(), median(against), minimum(against), maximum(against));
  }
  for (const std::string& note : place_notes) {
    if (!note.empty()) std::printf("\n%s\n", note.c_str());
  }
}

// ---------------------------------------------------------------------------------------

// Removes the benchmark's directories on every way out of main.
struct Scratch {
  std::vector<std::string> dirs;
  ~Scratch() {
    for (const std::string& dir : dirs) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
};

// Measures every row of the plan, then prints the report.
int run_benchmark(const Options& options, const std::string& machine, const std::vector<int>& cpus,
                  Launcher& launcher) {
  catch_interrupts();
  std::signal(SIGPIPE, SIG_IGN);  // a launcher gone shows as a failed write
  fs::create_directories(options.work_dir);
  if (!fs::is_regular_file(options.veltrix)) fail("no veltrix binary at " + options.veltrix);
  std::vector<Group> plan = benchmark_plan(options.quick);
  if (!options.rows.empty()) {
    std::erase_if(plan, [&](const Group& group) {
      return std::none_of(group.begin(), group.end(),
                          [&](const RowPlan& row) { return row.label.find(options.rows) != std::string::npos; });
    });
  }
  Contenders contenders{launcher, options.veltrix};
  const long idle_peak_kib = launcher.run({"true"}, "/", "/dev/null").peak_kib;

  Scratch scratch;
  const Place tmpfs = find_tmpfs_place(options.work_dir, tmpfs_bytes_needed(plan));
  scratch.dirs.push_back(tmpfs.root);
  const Place disk = make_disk_place(options.work_dir);
  scratch.dirs.push_back(disk.root);

  std::vector<RowResult> rows;
  for (const Group& group : plan) {
    for (RowResult& row : measure_group(group, tmpfs, disk, options.rounds, contenders)) {
      rows.push_back(std::move(row));
    }
  }

  std::printf("Machine: %s; runs %s.\n", machine.c_str(), pin_text(cpus).c_str());
  // The kinds of file system alone: the table goes into the README, which names no path
  // of the machine that made it.
  const std::string disk_mount = mount_description(options.work_dir);
  std::printf("Boards on %s; the disk rows on %s.\n\n", tmpfs.medium.c_str(),
              disk_mount.substr(0, disk_mount.find(" on ")).c_str());
  print_table(rows);
  print_bounds(rows);
  print_notes(rows, options.rounds, idle_peak_kib, {tmpfs.note, disk.note});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  try {
    const std::string machine = machine_line();
    const std::vector<int> cpus = chosen_cpus(options.pin);
    pin_to(cpus);
    Launcher launcher;  // before anything sizeable is allocated
    return run_benchmark(options, machine, cpus, launcher);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "\nveltrix-bench: %s\n", error.what());
    return 1;
  }
}
