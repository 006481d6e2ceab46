# Toolchain: Debian's aarch64-linux-gnu cross compiler, tests under qemu-aarch64.
set(VELTRIX_CROSS_TRIPLET aarch64-linux-gnu)
set(VELTRIX_CROSS_PROCESSOR aarch64)
set(VELTRIX_CROSS_QEMU qemu-aarch64)
set(VELTRIX_CROSS_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
