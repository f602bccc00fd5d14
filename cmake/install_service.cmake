# Run by `cmake --install` and by cpack: the unit that names the installed
# kivo-guest, and the logrotate snippet, for the prefix of this install.
# KIVO_SOURCE_DIR and KIVO_BINDIR are set by install.cmake. configure_file
# needs DESTDIR added, file(INSTALL) adds it itself.
set(root "$ENV{DESTDIR}")
if(IS_ABSOLUTE "${KIVO_BINDIR}")
  set(KIVO_GUEST_PROGRAM "${KIVO_BINDIR}/kivo-guest")
else()
  set(KIVO_GUEST_PROGRAM "${CMAKE_INSTALL_PREFIX}/${KIVO_BINDIR}/kivo-guest")
endif()
set(units "${root}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
message(STATUS "Installing: ${units}/kivo-guest@.service")
configure_file("${KIVO_SOURCE_DIR}/contrib/kivo-guest@.service.in" "${units}/kivo-guest@.service"
               @ONLY)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
file(INSTALL "${KIVO_SOURCE_DIR}/contrib/kivo.logrotate" DESTINATION "${etc}/logrotate.d"
     RENAME kivo)
