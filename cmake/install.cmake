# Install rules and the Debian package.
#
#   cmake --install build [--prefix /usr/local]   programs, man pages, docs
#   (cd build && cpack -G DEB)                    kivo_VERSION_amd64.deb
#
# Both take what the build made and build nothing themselves (cpack's and
# `make install`'s usual build of everything first is off): the package is
# made of the programs that were built and tested, and packing never
# relinks programs that other tests may be running.
#
# Every program of apps/ is installed except the door kit's demo; each has
# its page in man/. kivo-mkbbs finds the programs beside itself, so a tree
# written by the installed kivo-mkbbs refers to the installed programs.
include(GNUInstallDirs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KIVO_INSTALLED_PROGRAMS ${KIVO_APPS})
list(REMOVE_ITEM KIVO_INSTALLED_PROGRAMS kivo-kitdemo)
install(TARGETS ${KIVO_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages and the changelog are compressed by the build (gzip -n:
# the same bytes from every build), as Debian's policy wants them.
set(kivo_compressed "")
function(kivo_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(kivo_compressed ${kivo_compressed} ${output} PARENT_SCOPE)
endfunction()
foreach(program ${KIVO_INSTALLED_PROGRAMS})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/man/${program}.1)
    message(FATAL_ERROR "${program} has no manual page: write man/${program}.1")
  endif()
  kivo_gzip(${CMAKE_SOURCE_DIR}/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
kivo_gzip(${CMAKE_BINARY_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
add_custom_target(kivo_compressed_docs ALL DEPENDS ${kivo_compressed})

# What a sysop reads: the README written for him (the developers' README
# stays in the sources), how to put the door on a BBS, the copyright and
# the changelog.
install(FILES ${CMAKE_SOURCE_DIR}/docs/README.sysop.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME README.md)
install(FILES ${CMAKE_SOURCE_DIR}/docs/integration.md ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
              ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The guest node's systemd units, the bbs user they run as, the logs'
# rotation. The service names the installed kivo-guest, made from the
# prefix of this install (cmake --install --prefix, the package's /usr),
# so the path is right whatever the build was configured with; a prefix
# of /usr puts the logrotate snippet in /etc, any other in PREFIX/etc.
install(FILES ${CMAKE_SOURCE_DIR}/contrib/kivo-guest.socket DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/kivo.sysusers DESTINATION lib/sysusers.d
        RENAME kivo.conf)
install(CODE "set(KIVO_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(KIVO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_service.cmake)

set(CPACK_PACKAGE_NAME kivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KIVO for Linux maintainers <maintainers@kivo-bbs.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file transfer door for RemoteAccess-style BBSes")
set(CPACK_PACKAGE_DESCRIPTION
    "KIVO is a BBS door: a hot-key menu, file requests handed to a transfer program\n(ZMODEM through lrzsz), and the bookkeeping afterwards. With kivocfg, the\ntransfer program, a sample BBS writer and a DOOR32.SYS bridge.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The libraries (libc, libstdc++, libncursesw, libtinfo, libtelnet, libarchive) come from
# dpkg-shlibdeps; lrzsz is run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "socat")
# The package carries the programs without their debugging symbols.
set(CPACK_STRIP_FILES ON)
# The package is installed as into / with DESTDIR, so that the install
# script above sees the package's own prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/conffiles)
set(CPACK_GENERATOR DEB)
include(CPack)
