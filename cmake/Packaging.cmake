# Install rules and the Debian package. The version is the project's (project() in the
# top-level file): the program, its banner, the manual pages and the package all show it.
include(GNUInstallDirs)

set(VELTRIX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd units are installed, relative to the install prefix")

install(TARGETS veltrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Where the program lands, as the install scripts see it (cmake --install --prefix may
# move it).
set(veltrix_installed_bindir [[
  set(bindir "@CMAKE_INSTALL_BINDIR@")
  if(NOT IS_ABSOLUTE "${bindir}")
    set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
  endif()
]])
string(CONFIGURE "${veltrix_installed_bindir}" veltrix_installed_bindir @ONLY)

# A stripped install (the package's) also drops the compilers' notes, as Debian strips
# its programs.
install(CODE "${veltrix_installed_bindir}
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND [[${CMAKE_STRIP}]] --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${bindir}/veltrix\" COMMAND_ERROR_IS_FATAL ANY)
  endif()
")

# gzip -9n: the smallest file, with neither a name nor a time inside, so that the same
# sources always make the same package.
function(veltrix_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()

# The manual pages, with the version filled in, compressed as the system keeps them.
set(veltrix_generated ${CMAKE_BINARY_DIR}/packaging)
set(veltrix_compressed)
foreach(page veltrix.1 veltrix.5)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page}.in ${veltrix_generated}/man/${page} @ONLY)
  veltrix_gzip(${veltrix_generated}/man/${page} ${veltrix_generated}/man/${page}.gz)
  list(APPEND veltrix_compressed ${veltrix_generated}/man/${page}.gz)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${veltrix_generated}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The changelog's first entry names the version being packaged; it must be this one.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog veltrix_changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." veltrix_version_pattern ${PROJECT_VERSION})
if(NOT veltrix_changelog_top MATCHES "^veltrix \\(${veltrix_version_pattern}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first entry is not for version "
                      "${PROJECT_VERSION}, the project's version; add an entry for it")
endif()
veltrix_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${veltrix_generated}/changelog.gz)
list(APPEND veltrix_compressed ${veltrix_generated}/changelog.gz)
add_custom_target(veltrix_compressed_docs ALL DEPENDS ${veltrix_compressed})

install(FILES packaging/debian/copyright ${veltrix_generated}/changelog.gz README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES sample/ACTIVITY.LOG sample/VELTRIX.INI DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The nightly units. The service names the program by its installed path.
install(CODE "${veltrix_installed_bindir}
  set(VELTRIX_PROGRAM \"\${bindir}/veltrix\")
  configure_file([[${PROJECT_SOURCE_DIR}/packaging/systemd/veltrix@.service.in]]
                 [[${veltrix_generated}/systemd/veltrix@.service]] @ONLY)
")
install(FILES ${veltrix_generated}/systemd/veltrix@.service packaging/systemd/veltrix@.timer
        DESTINATION ${VELTRIX_SYSTEMD_UNIT_DIR})

set(CPACK_PACKAGE_NAME veltrix)
set(CPACK_PACKAGE_VENDOR "The Veltrix developers")
set(CPACK_PACKAGE_CONTACT "The Veltrix developers <veltrix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message-activity bulletins for a dial-up bulletin board")
set(CPACK_PACKAGE_DESCRIPTION [[
Run every night in a bulletin board's directory, veltrix reads the board's
activity log, counts the messages each user left in the sessions logged since
its previous run, and keeps every user's total and best session in a small
tally file. It then writes two bulletin screens that rank the users by
messages sent and by most messages in one session: a plain one framed with
code page 437 box characters, and the same screen in ANSI colour, for the
board to show its callers.

The package holds the program, the manual pages veltrix(1) and veltrix(5),
a sample board, and the systemd units veltrix@.service and veltrix@.timer
that run it nightly in a board's directory as the board's own user.
]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The libraries the program links, with their versions, as dpkg-shlibdeps finds them; a
# package that came out without them is refused.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageDepends.cmake)
# Removing the package stops and disables the boards' timers first.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# ---- Packages for other processors --------------------------------------------------
# A cross build (cmake/cross, the package-ARCH presets) makes the package of its target:
# its architecture from the toolchain file, and its Depends from the C library it links,
# looked up in the cross compiler's tree at packaging time (cmake/cross/deb-depends.cmake).
if(CMAKE_CROSSCOMPILING AND VELTRIX_CROSS_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELTRIX_CROSS_DEB_ARCH})
  set(CPACK_VELTRIX_CROSS_LIBRARIES /usr/${VELTRIX_CROSS_TRIPLET}/lib)
  get_target_property(veltrix_program_dir veltrix BINARY_DIR)
  set(CPACK_VELTRIX_CROSS_PROGRAM ${veltrix_program_dir}/veltrix)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cross/deb-depends.cmake)
endif()
# ---- end of the packages for other processors ----------------------------------------

include(CPack)
