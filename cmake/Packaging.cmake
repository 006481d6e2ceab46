# Install rules and the Debian package.
include(GNUInstallDirs)
install(TARGETS veltrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/veltrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
