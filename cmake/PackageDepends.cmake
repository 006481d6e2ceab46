# Run by CPack once it has built the package. Without dpkg-shlibdeps (package dpkg-dev)
# or file, CPack only warns and builds a package without Depends:, which installs where
# the libraries the program needs are missing: such a package is removed, and the build
# fails.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field ${package} Depends
                  OUTPUT_VARIABLE depends RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR depends STREQUAL "")
    file(REMOVE ${package})
    message(FATAL_ERROR "${package}: no Depends: field, so it was removed; install dpkg-dev and "
                        "file (apt-get install dpkg-dev file), which find the libraries the program "
                        "needs, and build the package again")
  endif()
endforeach()
