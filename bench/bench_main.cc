// veltrix-bench VELTRIX_BINARY WORK_DIR [--runs N] [--quick]
//
// Generates benchmark boards and times whole runs of veltrix on them, side by side with
// grep over the same log: grep's time is the floor that any reader of the log pays.
// Prints one Markdown table. Each figure is the best of N runs (default 5), veltrix and
// grep taking turns, with the console written to a file and the tally restored before
// every run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_generator.h"

namespace {

struct Timing {
  double seconds = 1e30;
  long peak_kib = 0;
};

// Runs argv in `dir` with standard output to a file (grep stops at its first match when
// its output is /dev/null); the best wall time of the runs.
Timing time_command(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& restore_tally, int runs) {
  Timing best;
  for (int run = 0; run < runs; ++run) {
    if (!restore_tally.empty()) {
      std::filesystem::copy_file(restore_tally, dir + "/VELTRIX.DAT",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int out = open((dir + "/../stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && argv[0] != "grep")) {
      std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
      std::exit(1);
    }
    if (seconds < best.seconds) best.seconds = seconds;
    if (usage.ru_maxrss > best.peak_kib) best.peak_kib = usage.ru_maxrss;
  }
  return best;
}

std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VELTRIX_BINARY WORK_DIR [--runs N] [--quick]\n", argv[0]);
    return 2;
  }
  const std::string veltrix = std::filesystem::absolute(argv[1]).string();
  const std::string work = std::filesystem::absolute(argv[2]).string();
  int runs = 5;
  bool quick = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--quick")) quick = true;
  }

  struct Row {
    const char* what;
    std::uint64_t sessions;
    std::uint32_t users;
  };
  std::vector<Row> rows = {{"default board", 1'000'000, 20'000}};
  if (!quick) {
    rows.insert(rows.end(), {{"sessions", 250'000, 20'000},
                             {"sessions", 500'000, 20'000},
                             {"sessions", 1'000'000, 20'000},
                             {"users", 1'000'000, 2'000},
                             {"users", 1'000'000, 20'000},
                             {"users", 1'000'000, 200'000}});
  }

  std::printf("Machine: %s, %ld cores; best of %d runs.\n\n", cpu_model().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), runs);
  std::printf("| board | sessions | users | log MB | tally MB | veltrix s | peak MB | grep s | ratio |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& row : rows) {
    const std::string dir = work + "/board";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    veltrix::bench::BoardShape shape;
    shape.sessions = row.sessions;
    shape.users = row.users;
    if (!veltrix::bench::generate_board(dir, shape)) {
      std::fprintf(stderr, "cannot write the board in %s\n", dir.c_str());
      return 1;
    }
    const std::string saved = work + "/VELTRIX.DAT.saved";
    std::filesystem::copy_file(dir + "/VELTRIX.DAT", saved,
                               std::filesystem::copy_options::overwrite_existing);
    // Taken in turns, so that both see the same machine.
    Timing run, grep;
    for (int r = 0; r < runs; ++r) {
      Timing one_run = time_command({veltrix}, dir, saved, 1);
      Timing one_grep = time_command({"grep", "-F", "-c", "-e", "----------", "-e", "message left",
                                      "ACTIVITY.LOG"},
                                     dir, "", 1);
      if (one_run.seconds < run.seconds) run.seconds = one_run.seconds;
      if (one_run.peak_kib > run.peak_kib) run.peak_kib = one_run.peak_kib;
      if (one_grep.seconds < grep.seconds) grep.seconds = one_grep.seconds;
    }
    const double log_mb = static_cast<double>(std::filesystem::file_size(dir + "/ACTIVITY.LOG")) / 1e6;
    const double tally_mb = static_cast<double>(std::filesystem::file_size(saved)) / 1e6;
    std::printf("| %s | %llu | %u | %.0f | %.2f | %.3f | %.1f | %.3f | %.2f |\n", row.what,
                static_cast<unsigned long long>(row.sessions), row.users, log_mb, tally_mb,
                run.seconds, static_cast<double>(run.peak_kib) / 1024.0, grep.seconds,
                run.seconds / grep.seconds);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(work + "/board");
  std::filesystem::remove(work + "/VELTRIX.DAT.saved");
  std::filesystem::remove(work + "/stdout.txt");
  return 0;
}
