# Read by cpack (CPACK_PROJECT_CONFIG_FILE) for the package of a cross build. dpkg-shlibdeps
# finds the target's C library only in the cross compiler's tree, and then names its
# package as that tree's shlibs file does, "libc6:arm64 (>= 2.36)": the Depends are worked
# out so here, and written as a native package's are, "libc6 (>= 2.36)", the architecture
# being the package's own.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT EXISTS "${CPACK_VELTRIX_CROSS_PROGRAM}")
    message(FATAL_ERROR "${CPACK_VELTRIX_CROSS_PROGRAM}: no program to package; build it first")
  endif()
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/veltrix-depends")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps "-l${CPACK_VELTRIX_CROSS_LIBRARIES}" -O "${CPACK_VELTRIX_CROSS_PROGRAM}"
                  WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE found ERROR_VARIABLE why RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${work}")
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=.")
    message(FATAL_ERROR "dpkg-shlibdeps found no Depends for ${CPACK_VELTRIX_CROSS_PROGRAM}: ${why}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${found}")
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} " " " depends "${depends}")
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}," "," depends "${depends}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  endif()
endif()
