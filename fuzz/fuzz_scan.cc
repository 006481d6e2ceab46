// Fuzzes the block walk over the activity log, with every set of kernels this processor
// runs, against the plain walk (one read of 85 after another, every phrase tested in
// every read): both must give the same events.
//
// Input: byte 0 picks what a byte 26 means (bit 2) and the reader's buffer size (bits
// 3-7, 1024 bytes and up; bits 0-1, which once chose the way marks are found, are not
// read); the rest is the log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "log/reference/plain_walk.h"
#include "scratch_dir.h"

namespace {

const std::string& work_file() {
  static const veltrix_fuzz::ScratchDir dir("scan");
  static const std::string path = dir.path() + "/ACTIVITY.LOG";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrix;
  if (size < 1) return 0;
  const EndOfFileMark mark = data[0] & 4 ? EndOfFileMark::ordinary : EndOfFileMark::ends_input;
  const std::size_t buffer = 1024 + 37 * static_cast<std::size_t>(data[0] >> 3);
  const std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);

  FILE* f = std::fopen(work_file().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(log.data(), 1, log.size(), f);
  std::fclose(f);

  const HeaderRules rules = reference::walk_rules();
  const std::vector<reference::WalkEvent> expected = reference::plain_walk(log, mark, rules);
  for (const LogKernels& kernels : log_kernels_here()) {
    TextReader reader(open_for_reading(work_file()), buffer, mark);
    if (reference::block_walk(reader, rules, kernels) != expected) std::abort();
    Line line;
    if (reader.read_line(kLogReadCapacity, &line)) std::abort();  // the walk read to the end
  }
  return 0;
}
