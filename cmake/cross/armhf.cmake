# Toolchain: Debian's arm-linux-gnueabihf cross compiler, tests under qemu-arm.
set(VELTRIX_CROSS_TRIPLET arm-linux-gnueabihf)
set(VELTRIX_CROSS_PROCESSOR armv7l)
set(VELTRIX_CROSS_QEMU qemu-arm)
set(VELTRIX_CROSS_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
