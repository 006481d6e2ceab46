# Install rules and the Debian package.
include(GNUInstallDirs)

set(VELTRIX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd units are installed, relative to the install prefix")

install(TARGETS veltrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/veltrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Where the program lands, as the install scripts see it (cmake --install --prefix may
# move it).
set(veltrix_installed_bindir [[
  set(bindir "@CMAKE_INSTALL_BINDIR@")
  if(NOT IS_ABSOLUTE "${bindir}")
    set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
  endif()
]])
string(CONFIGURE "${veltrix_installed_bindir}" veltrix_installed_bindir @ONLY)

# The nightly units. The service names the program by its installed path.
install(CODE "${veltrix_installed_bindir}
  set(VELTRIX_PROGRAM \"\${bindir}/veltrix\")
  configure_file([[${PROJECT_SOURCE_DIR}/packaging/systemd/veltrix@.service.in]]
                 [[${CMAKE_BINARY_DIR}/packaging/systemd/veltrix@.service]] @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/packaging/systemd/veltrix@.service packaging/systemd/veltrix@.timer
        DESTINATION ${VELTRIX_SYSTEMD_UNIT_DIR})


set(CPACK_PACKAGE_NAME veltrix)
set(CPACK_PACKAGE_VENDOR "The Veltrix developers")
set(CPACK_PACKAGE_CONTACT "The Veltrix developers <veltrix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message-activity bulletins for a dial-up bulletin board")
set(CPACK_PACKAGE_DESCRIPTION "veltrix reads a bulletin board's activity log, keeps \
running totals of the messages every user left, and writes two bulletin screens that \
rank the users.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
include(CPack)
