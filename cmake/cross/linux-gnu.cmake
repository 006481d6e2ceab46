# A cross build with one of Debian's cross compilers (package g++-TRIPLET), its tests run
# through qemu-user. Included by the toolchain file of each processor, which sets
# VELTRIX_CROSS_TRIPLET, VELTRIX_CROSS_PROCESSOR, VELTRIX_CROSS_QEMU and
# VELTRIX_CROSS_DEB_ARCH first, and may set the whole VELTRIX_CROSS_EMULATOR command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VELTRIX_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${VELTRIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELTRIX_CROSS_TRIPLET}-g++)
# The cross binutils' strip: the package's program is stripped with it.
set(CMAKE_STRIP ${VELTRIX_CROSS_TRIPLET}-strip CACHE FILEPATH "The target's strip")

# Headers and libraries from the target's tree only; programs (ninja, gzip) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRIX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every test program, and the tests start the program and the board generator
# through it: qemu-user with the cross tree's dynamic loader and C library.
if(NOT DEFINED VELTRIX_CROSS_EMULATOR)
  set(VELTRIX_CROSS_EMULATOR ${VELTRIX_CROSS_QEMU} -L /usr/${VELTRIX_CROSS_TRIPLET})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRIX_CROSS_EMULATOR})

