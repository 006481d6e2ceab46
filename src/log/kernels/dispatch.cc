// The sets of kernels, and the choice among them: made once, from what this build holds
// (available.h) and what the processor has.
#include <array>

#include "log/kernels/available.h"
#include "log/kernels/entries.h"

namespace veltrix {
namespace {

constexpr LogKernels kPlain{KernelPath::plain, "plain", kernels::mark_plain, kernels::judge_plain};

#if defined(VELTRIX_X86_64_KERNELS)
constexpr LogKernels kSse2{KernelPath::sse2, "sse2", kernels::mark_sse2, kernels::judge_sse2};
constexpr LogKernels kAvx2{KernelPath::avx2, "avx2", kernels::mark_avx2, kernels::judge_avx2};

// Every x86-64 processor has SSE2; AVX2 is asked of the processor.
struct Here {
  std::array<LogKernels, 3> sets{kPlain, kSse2, kAvx2};
  std::size_t count = __builtin_cpu_supports("avx2") ? 3 : 2;
};
#else
struct Here {
  std::array<LogKernels, 1> sets{kPlain};
  std::size_t count = 1;
};
#endif

const Here& here() {
  static const Here sets;
  return sets;
}

}  // namespace

std::span<const LogKernels> log_kernels_here() { return {here().sets.data(), here().count}; }

const LogKernels& chosen_log_kernels() {
  // The last set that runs here is the fastest.
  static const LogKernels& chosen = log_kernels_here().back();
  return chosen;
}

}  // namespace veltrix
