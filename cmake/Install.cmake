# Installing like a system tool: the programs in bin/, the clock setter in libexec/gpsclock/
# (mode 0750: scripts/install.sh, or the package's postinst, then gives it to root:gpsclock and
# last the file capability cap_sys_time+ep), the desktop entry, the icon, the man pages and the
# licence. `cpack -G DEB` builds the Debian package (prefix /usr).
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
install(FILES data/man/gpsclock.1 data/man/gpsclock-decode.1 data/man/gpsclock-sim.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/man/gpsclock-setclock.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A sanitizer build reads ASAN_OPTIONS and UBSAN_OPTIONS (log_path= writes files) before main:
# never packaged, and scripts/install.sh refuses it, since the setter gains CAP_SYS_TIME.
if(NOT GPSCLOCK_SANITIZE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME gpsclock)
  set(CPACK_PACKAGE_VENDOR "the gpsclock authors")
  set(CPACK_PACKAGE_CONTACT "the gpsclock authors <gpsclock@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep the system clock in step with a GPS receiver")
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser")
  set(GPSCLOCK_PACKAGE_SETTER "${CPACK_PACKAGING_INSTALL_PREFIX}/${GPSCLOCK_SETTER_DIR}/gpsclock-setclock")
  configure_file(cmake/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
