# Installation, the Debian package and the tests of the operator-facing files.
# Included at the end of the top-level CMakeLists.txt, after the cgroup2orvane
# target (and enable_testing(), when the tests are on).
#
#   cmake --install build --prefix /usr/local     # install by hand
#   cpack --config build/CPackConfig.cmake        # build/cgroup2orvane_<version>_<arch>.deb

include(GNUInstallDirs)

install(TARGETS cgroup2orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME cgroup2orvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Under names of their own in the docs: the operator copies one, with the real
# account filled in, to /etc/sudoers.d/cgroup2orvane (a name without a dot,
# or sudo skips it): the narrow file, or the broad one for sudo before 1.9.10.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sudoers.d/cgroup2orvane
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME sudoers.example)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sudoers.d/cgroup2orvane-broad
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME sudoers-broad.example)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cgroup2orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "cgroup2orvane developers <cgroup2orvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cap the CPU use of a server instance with a cgroup v1 CPU group")
set(CPACK_PACKAGE_DESCRIPTION
  "cgroup2orvane puts the processes of one server instance, known by its port
and its pid file, into the cgroup v1 CPU group /sys/fs/cgroup/cpu/orvane_<port>
and sets the group's CPU shares and quota from a number of CPUs; or it moves
the group's tasks back to the root group and removes the group.
It runs as an ordinary account and makes every change through sudo. The
sudoers drop-in in /usr/share/doc/cgroup2orvane lets that account run exactly
the tool's own lines as root (sudo 1.9.10 or later); a broad one for older
sudo is beside it; see the manual page.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "cgroup2orvane developers <cgroup2orvane@localhost>")
# The tool runs sudo. It is linked statically (unless built with the
# sanitizers, which is not a build to package), so needs no libstdc++6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo, libc6")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# A sanitizer build is for testing only and is never packaged.
if(CGROUP2ORVANE_TESTS AND NOT CGROUP2ORVANE_SANITIZE)
  add_test(NAME dist_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dist_test.sh $<TARGET_FILE:cgroup2orvane>)
  add_test(NAME package_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # It runs cpack, and as root installs and removes the package.
  set_tests_properties(package_test PROPERTIES RUN_SERIAL TRUE)
endif()
