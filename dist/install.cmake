# Installation, the Debian package and the tests of the operator-facing files.
# Included at the end of the top-level CMakeLists.txt, after the cgroup2orvane
# target (and enable_testing(), when the tests are on).
#
#   cmake --install build --prefix /usr/local     # install by hand
#   cpack --config build/CPackConfig.cmake        # build/cgroup2orvane_<version>_<arch>.deb

include(GNUInstallDirs)

# Who answers for the package: its Maintainer field and the changelog's trailer.
set(CGROUP2ORVANE_MAINTAINER "cgroup2orvane maintainers <maintainers@cgroup2orvane.example>")

# The manual page and the changelog take the project's version (and the
# changelog its maintainer) at configure time, and are installed compressed
# as Debian wants them; gzip -n keeps the bytes the same from build to build.
# A new release adds its entry on top of dist/changelog.in with the version
# placeholder, and writes the version of the entry below it out.
set(dist_out ${CMAKE_CURRENT_BINARY_DIR}/dist)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane.1 ${dist_out}/cgroup2orvane.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane-status.1 ${dist_out}/cgroup2orvane-status.1
  @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${dist_out}/changelog @ONLY)
# "man cgroup2orvane-sudoers" opens the tool's page, which has its SUDOERS part.
file(WRITE ${dist_out}/cgroup2orvane-sudoers.1 ".so man1/cgroup2orvane.1\n")
foreach(name cgroup2orvane.1 cgroup2orvane-sudoers.1 cgroup2orvane-status.1 changelog)
  add_custom_command(OUTPUT ${dist_out}/${name}.gz
    COMMAND gzip -9nkf ${dist_out}/${name}
    DEPENDS ${dist_out}/${name} VERBATIM)
endforeach()
add_custom_target(dist_gz ALL DEPENDS ${dist_out}/cgroup2orvane.1.gz
  ${dist_out}/cgroup2orvane-sudoers.1.gz ${dist_out}/cgroup2orvane-status.1.gz
  ${dist_out}/changelog.gz)

install(TARGETS ${CGROUP2ORVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${dist_out}/cgroup2orvane.1.gz ${dist_out}/cgroup2orvane-sudoers.1.gz
  ${dist_out}/cgroup2orvane-status.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME cgroup2orvane)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane-status.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME cgroup2orvane-status)
# The documentation, with the Prometheus alerting rules on the status
# program's metrics, which the operator loads from prometheus.yml.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
  ${dist_out}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/cgroup2orvane.rules.yml
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME cgroup2orvane)
# The ready drop-in for sudo 1.9.10 or later, for the account "cgroup2orvane":
# what cgroup2orvane-sudoers writes for it. The operator writes the real
# account's own with the program and installs it as
# /etc/sudoers.d/cgroup2orvane (a name without a dot, or sudo skips it).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sudoers.d/cgroup2orvane
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME sudoers.example)

# The group of the accounts that run the tool, and their shared lock folder,
# made empty at every boot.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tmpfiles.d/cgroup2orvane.conf
  DESTINATION lib/tmpfiles.d)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sysusers.d/cgroup2orvane.conf
  DESTINATION lib/sysusers.d)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/maint/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_NAME cgroup2orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CGROUP2ORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cap the CPU use of a server instance with a cgroup v1 CPU group")
set(CPACK_PACKAGE_DESCRIPTION
  "cgroup2orvane puts the processes of one server instance, known by its port
and its pid file, into the cgroup v1 CPU group /sys/fs/cgroup/cpu/orvane_<port>
and sets the group's CPU shares and quota from a number of CPUs; or it moves
the group's tasks back to the root group and removes the group.
It runs as an ordinary account and makes every change through sudo.
cgroup2orvane-status shows, reading only and without root, every cap the
tool left, and whether it is in force, empty, differs from its drop-in or
has lapsed, as a table, JSON or Prometheus metrics, or live, every few
seconds, with the CPU each cap used.
cgroup2orvane-sudoers writes the sudoers drop-in that lets that account run
exactly the tool's own lines as root, and nothing else, for any sudo in
service: with regular expressions for sudo 1.9.10 or later, with wildcards
for the ports and services given on older sudo; see the manual page.")
# The tool runs sudo. It is linked statically (unless built with the
# sanitizers, which is not a build to package), so needs no libstdc++6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo, libc6")
# Where bash completion is installed, it loads the tool's completion file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The packaged programs are stripped. The debug symbols of each stay beside
# the built program as <program>.debug, which has the same build ID: copied to
# /usr/lib/debug/.build-id/<first two hex digits>/<the rest>.debug, it gives
# gdb the symbols for a core file of the installed program. (CPack's own
# -dbgsym package lists build-tree paths in its md5sums, so it is not used.)
set(CPACK_STRIP_FILES ON)
foreach(program ${CGROUP2ORVANE_PROGRAMS})
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> $<TARGET_FILE:${program}>.debug
    VERBATIM)
endforeach()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# A sanitizer build is for testing only and is never packaged.
if(CGROUP2ORVANE_WITH_TESTS AND NOT CGROUP2ORVANE_SANITIZE)
  add_test(NAME dist_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dist_test.sh $<TARGET_FILE:cgroup2orvane>
      $<TARGET_FILE:cgroup2orvane-status> $<TARGET_FILE:cgroup2orvane-sudoers>)
  add_test(NAME package_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # It runs cpack, and as root installs and removes the package.
  set_tests_properties(package_test PROPERTIES RUN_SERIAL TRUE)
endif()
