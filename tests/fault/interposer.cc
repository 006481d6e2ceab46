// An interposing library for fault-injection runs of the real program (LD_PRELOAD). It
// numbers the file-system calls the process makes and, at the call a test names, makes
// that call fail, come up short, be interrupted, kill the process or swap two names.
//
//   VELTRIX_FAULTS      "N:kind[,N:kind...]": at call N (counted from 1) inject `kind`:
//                       enospc, eio (the call fails with that errno), short (a write or
//                       read does half its bytes), eintr (fails with EINTR before the
//                       real call), kill (SIGKILL before the real call), swap (renames
//                       VELTRIX_SWAP's first name over its second, then makes the call)
//   VELTRIX_SWAP        "from:to", names for `swap`
//   VELTRIX_SHORT_READS "1": every read of more than one byte delivers half of it
//   VELTRIX_CALLS_FILE  a file that gets the number of calls counted, at exit
//   VELTRIX_TRACE_FILE  a file that gets a line for each call as it is made, "N call what"
//                       (what: the name a call opens or removes, or the descriptor), so a
//                       test can find the calls of one step of a run
//   VELTRIX_NO_SYNC     "1": fsync does nothing but succeed (no test here loses power, and
//                       the flushes took most of a run's time)
//   VELTRIX_FIXED_TIME  seconds since the epoch that time() and clock_gettime() return
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Kind { none, enospc, eio, short_io, eintr, kill, swap };

struct Fault {
  long call;
  Kind kind;
};

Fault g_faults[8];
int g_fault_count = 0;
long g_calls = 0;
bool g_short_reads = false;
bool g_no_sync = false;
bool g_ready = false;
int g_trace = -1;

Kind parse_kind(const char* k) {
  if (!std::strncmp(k, "enospc", 6)) return Kind::enospc;
  if (!std::strncmp(k, "eio", 3)) return Kind::eio;
  if (!std::strncmp(k, "short", 5)) return Kind::short_io;
  if (!std::strncmp(k, "eintr", 5)) return Kind::eintr;
  if (!std::strncmp(k, "kill", 4)) return Kind::kill;
  if (!std::strncmp(k, "swap", 4)) return Kind::swap;
  return Kind::none;
}

void setup() {
  if (g_ready) return;
  g_ready = true;
  if (const char* setting = std::getenv("VELTRIX_FAULTS")) {
    for (const char* p = setting; *p != '\0' && g_fault_count < 8;) {
      char* end = nullptr;
      long n = std::strtol(p, &end, 10);
      if (end == p || *end != ':') break;
      g_faults[g_fault_count++] = {n, parse_kind(end + 1)};
      p = std::strchr(end, ',');
      if (p == nullptr) break;
      ++p;
    }
  }
  const char* s = std::getenv("VELTRIX_SHORT_READS");
  g_short_reads = s != nullptr && *s == '1';
  const char* no_sync = std::getenv("VELTRIX_NO_SYNC");
  g_no_sync = no_sync != nullptr && *no_sync == '1';
  if (const char* trace = std::getenv("VELTRIX_TRACE_FILE")) {
    using Open = int (*)(const char*, int, ...);
    g_trace = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"))(
        trace, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void swap_names() {
  const char* setting = std::getenv("VELTRIX_SWAP");
  if (setting == nullptr) return;
  const char* colon = std::strchr(setting, ':');
  if (colon == nullptr) return;
  char from[512];
  std::snprintf(from, sizeof from, "%.*s", static_cast<int>(colon - setting), setting);
  using Rename = int (*)(const char*, const char*);
  real<Rename>("rename")(from, colon + 1);
}

// One line of the trace, written before the call is made: a kill at the call leaves it.
void trace(const char* call, const char* path, int fd) {
  if (g_trace < 0) return;
  char line[640];
  const int size = path != nullptr ? std::snprintf(line, sizeof line, "%ld %s %s\n", g_calls, call, path)
                                   : std::snprintf(line, sizeof line, "%ld %s %d\n", g_calls, call, fd);
  if (size > 0) {
    using Write = ssize_t (*)(int, const void*, size_t);
    (void)reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"))(
        g_trace, line, std::min<size_t>(static_cast<size_t>(size), sizeof line - 1));
  }
}

// Counts the call, `call` on `path` or on `fd`, and says what to do with it.
Kind next_call(const char* call, const char* path, int fd = -1) {
  setup();
  ++g_calls;
  trace(call, path, fd);
  for (int i = 0; i < g_fault_count; ++i) {
    if (g_faults[i].call != g_calls) continue;
    switch (g_faults[i].kind) {
      case Kind::kill: ::kill(::getpid(), SIGKILL); break;
      case Kind::swap: swap_names(); return Kind::none;
      default: return g_faults[i].kind;
    }
  }
  return Kind::none;
}

// A call that can only fail: eio, enospc and eintr fail it, the others let it through.
bool fails(Kind kind, bool interruptible) {
  switch (kind) {
    case Kind::eio: errno = EIO; return true;
    case Kind::enospc: errno = ENOSPC; return true;
    case Kind::eintr:
      if (!interruptible) return false;
      errno = EINTR;
      return true;
    default: return false;
  }
}

// The mode argument of an open that may create its file.
mode_t creation_mode(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// An open by the C library's function `name`, unless this call is to fail.
// Both names of a call are traced by the one name the program's source calls it by.
int faulty_open(const char* name, const char* path, int flags, mode_t mode) {
  if (fails(next_call("open", path), true)) return -1;
  return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}
int faulty_openat(const char* name, int dir, const char* path, int flags, mode_t mode) {
  if (fails(next_call("openat", path), true)) return -1;
  return real<int (*)(int, const char*, int, ...)>(name)(dir, path, flags, mode);
}

struct CallsReport {
  ~CallsReport() {
    if (const char* file = std::getenv("VELTRIX_CALLS_FILE")) {
      if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%ld\n", g_calls);
        std::fclose(f);
      }
    }
  }
} g_report;

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return faulty_open("open", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return faulty_openat("openat", dir, path, flags, mode);
}

// The program is built with 64-bit file offsets: its opens are these two names.
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return faulty_open("open64", path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return faulty_openat("openat64", dir, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t size) {
  Kind kind = next_call("read", nullptr, fd);
  if (fails(kind, true)) return -1;
  if ((kind == Kind::short_io || g_short_reads) && size > 1) size /= 2;
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, size);
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
  Kind kind = next_call("pread", nullptr, fd);
  if (fails(kind, true)) return -1;
  if ((kind == Kind::short_io || g_short_reads) && size > 1) size /= 2;
  return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, size, offset);
}
ssize_t pread64(int fd, void* buf, size_t size, off_t offset) { return pread(fd, buf, size, offset); }

ssize_t write(int fd, const void* buf, size_t size) {
  Kind kind = next_call("write", nullptr, fd);
  if (fails(kind, true)) return -1;
  if (kind == Kind::short_io && size > 1) size /= 2;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, size);
}

ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) {
  Kind kind = next_call("pwrite", nullptr, fd);
  if (fails(kind, true)) return -1;
  if (kind == Kind::short_io && size > 1) size /= 2;
  return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf, size, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t size, off_t offset) { return pwrite(fd, buf, size, offset); }

int fsync(int fd) {
  if (fails(next_call("fsync", nullptr, fd), true)) return -1;
  if (g_no_sync) return 0;
  return real<int (*)(int)>("fsync")(fd);
}

int ftruncate(int fd, off_t size) {
  if (fails(next_call("ftruncate", nullptr, fd), true)) return -1;
  return real<int (*)(int, off_t)>("ftruncate")(fd, size);
}
int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

int unlinkat(int dir, const char* path, int flags) {
  if (fails(next_call("unlinkat", path), false)) return -1;
  return real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

int linkat(int d1, const char* p1, int d2, const char* p2, int flags) {
  if (fails(next_call("linkat", p1), false)) return -1;
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(d1, p1, d2, p2, flags);
}

int fstat(int fd, struct stat* st) {
  if (fails(next_call("fstat", nullptr, fd), false)) return -1;
  return real<int (*)(int, struct stat*)>("fstat")(fd, st);
}
int fstat64(int fd, struct stat64* st) {
  if (fails(next_call("fstat", nullptr, fd), false)) return -1;
  return real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  if (fails(next_call("fstatat", path), false)) return -1;
  return real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, st, flags);
}
int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  if (fails(next_call("fstatat", path), false)) return -1;
  return real<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dir, path, st, flags);
}

int flock(int fd, int operation) {
  if (fails(next_call("flock", nullptr, fd), true)) return -1;
  return real<int (*)(int, int)>("flock")(fd, operation);
}

int close(int fd) {
  // A close is never interrupted here; it may report an error after closing.
  Kind kind = next_call("close", nullptr, fd);
  int result = real<int (*)(int)>("close")(fd);
  if (kind == Kind::eio || kind == Kind::enospc) {
    errno = kind == Kind::eio ? EIO : ENOSPC;
    return -1;
  }
  return result;
}

time_t time(time_t* out) {
  if (const char* fixed = std::getenv("VELTRIX_FIXED_TIME")) {
    time_t t = static_cast<time_t>(std::strtoll(fixed, nullptr, 10));
    if (out) *out = t;
    return t;
  }
  return real<time_t (*)(time_t*)>("time")(out);
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  const char* fixed = std::getenv("VELTRIX_FIXED_TIME");
  if (fixed != nullptr && clock == CLOCK_REALTIME) {
    ts->tv_sec = static_cast<time_t>(std::strtoll(fixed, nullptr, 10));
    ts->tv_nsec = 0;
    return 0;
  }
  return real<int (*)(clockid_t, struct timespec*)>("clock_gettime")(clock, ts);
}

}  // extern "C"
