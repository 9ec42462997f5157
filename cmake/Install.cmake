# Installing like a system tool: the programs in bin/, the clock setter in libexec/gpsclock/
# (mode 0750: scripts/install.sh, or the package's postinst, then gives it to root:gpsclock and
# last the file capability cap_sys_time+ep), the desktop entry, the icon, the man pages and the
# licence. `cpack -G DEB` builds the Debian package (prefix /usr), with a copyright file and
# changelog of its own, its maintainer scripts and lintian's overrides.
include(GNUInstallDirs)
set(GPSCLOCK_SETTER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/gpsclock")

foreach(tool gpsclock gpsclock-decode gpsclock-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# gpsclock-setclock-print is for tests and never installed.
install(TARGETS gpsclock-setclock RUNTIME DESTINATION ${GPSCLOCK_SETTER_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(FILES data/gpsclock.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES src/app/gpsclock.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
# Manual pages go out compressed, as man reads them and Debian wants them; -n keeps the name
# and time out of the gzip header, so that the same page gives the same bytes.
set(GPSCLOCK_MAN_PAGES gpsclock.1 gpsclock-decode.1 gpsclock-sim.1 gpsclock-setclock.8)
set(GPSCLOCK_MAN_GZ)
foreach(page ${GPSCLOCK_MAN_PAGES})
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/man/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/man/${page} VERBATIM)
  list(APPEND GPSCLOCK_MAN_GZ ${gz})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(gpsclock_man_pages ALL DEPENDS ${GPSCLOCK_MAN_GZ})
# The licence beside an install by cmake --install; the package carries it as its copyright
# file instead (below).
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Licence)

# A sanitizer build reads ASAN_OPTIONS and UBSAN_OPTIONS (log_path= writes files) before main:
# never packaged, and scripts/install.sh refuses it, since the setter gains CAP_SYS_TIME.
if(NOT GPSCLOCK_SANITIZE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME gpsclock)
  set(CPACK_PACKAGE_VENDOR "the gpsclock authors")
  # The project's address, not a machine's: the package's Maintainer and its changelog.
  set(GPSCLOCK_MAINTAINER "gpsclock maintainers <maintainers@gpsclock.example.org>" CACHE STRING
    "Maintainer of the Debian package, as Name <address>")
  set(CPACK_PACKAGE_CONTACT "${GPSCLOCK_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GPSCLOCK_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep the system clock in step with a GPS receiver")
  # CPack puts the summary above it as the synopsis line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "gpsclock is a desktop tool with one window for computers that need the right
time without a network. It reads the NMEA 0183 sentences of a GPS receiver on
a serial or USB port, shows the fix and how far the system clock is from GPS
time in milliseconds, and sets the clock when the offset passes a tolerance,
or on request. Every update is appended to a time log.

The window holds no privilege: it asks a small setter program, which only the
members of the group gpsclock may run, and which checks every request before
it sets the clock. Where chronyd runs, the window can feed it the fixes
through its SOCK reference clock instead.

Also included: gpsclock-decode, which shows how the tool reads a receiver's
output, and gpsclock-sim, a simulated receiver on a pseudo-terminal.")
  # Programs without their debug symbols, as Debian ships them.
  set(CPACK_STRIP_FILES ON)
  # The package: every rule but the licence's, and the files only a Debian package carries.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};gpsclock;Unspecified;/;${CMAKE_BINARY_DIR};gpsclock;Debian;/")
  configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(gpsclock_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  install(FILES cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Debian EXCLUDE_FROM_ALL)
  install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME gpsclock COMPONENT Debian EXCLUDE_FROM_ALL)
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser")
  set(GPSCLOCK_PACKAGE_SETTER "${CPACK_PACKAGING_INSTALL_PREFIX}/${GPSCLOCK_SETTER_DIR}/gpsclock-setclock")
  foreach(script postinst prerm postrm)
    configure_file(cmake/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/${script})
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
