// A scratch directory of a fuzz target's own: made at its first use, and removed with all
// it holds when the process ends, by the fuzzer's own exit or at the end of a replay, so
// that neither leaves a directory behind in /tmp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace veltrix_fuzz {

class ScratchDir {
 public:
  explicit ScratchDir(const char* name) {
    std::string pattern = std::string("/tmp/veltrix-fuzz-") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace veltrix_fuzz
