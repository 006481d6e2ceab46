# Toolchain: Debian's i686-linux-gnu cross compiler, tests under qemu-i386.
set(VELTRIX_CROSS_TRIPLET i686-linux-gnu)
set(VELTRIX_CROSS_PROCESSOR i686)
set(VELTRIX_CROSS_QEMU qemu-i386)
set(VELTRIX_CROSS_DEB_ARCH i386)
# Under qemu-i386 7.2 with -L the child of a fork in a dynamically linked program crashes
# or spins before it returns from the fork; with the loader named, and no prefix, it runs.
set(VELTRIX_CROSS_EMULATOR qemu-i386 /usr/i686-linux-gnu/lib/ld-linux.so.2
    --library-path /usr/i686-linux-gnu/lib)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
