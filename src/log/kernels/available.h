// Which vector kernels this build holds: the one place that knows. The build compiles
// the x86-64 kernels (marks_*.cc, header_*.cc but the plain ones) for an x86-64 target
// only and then defines VELTRIX_X86_64_KERNELS (src/CMakeLists.txt); every other target,
// and a build with VELTRIX_VECTOR_KERNELS off, has the plain kernels alone.
#pragma once

#if defined(VELTRIX_X86_64_KERNELS) && !defined(__x86_64__)
#error "the x86-64 kernels are built for an x86-64 target only"
#endif

namespace veltrix::kernels {

#if defined(VELTRIX_X86_64_KERNELS)
inline constexpr bool kX86_64 = true;
#else
inline constexpr bool kX86_64 = false;
#endif

}  // namespace veltrix::kernels
