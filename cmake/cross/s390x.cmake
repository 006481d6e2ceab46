# Toolchain: Debian's s390x-linux-gnu cross compiler, tests under qemu-s390x.
set(VELTRIX_CROSS_TRIPLET s390x-linux-gnu)
set(VELTRIX_CROSS_PROCESSOR s390x)
set(VELTRIX_CROSS_QEMU qemu-s390x)
set(VELTRIX_CROSS_DEB_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
