# The documents that go with the program (man page, changelog, copyright)
# and the Debian package that CPack makes of the install rules. Included by
# the top-level CMakeLists.txt, after every install rule it packs.
# The version everywhere is project(VERSION).

set(QUOLAN_MAINTAINER "QUOLAN developers <quolan@example.org>" CACHE STRING
    "The package's maintainer and the changelog's author")

set(QUOLAN_DOCS ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# The man page carries the version and the help directory of this build, and
# the rates of the kit's table (written in at build time, as the
# completion's are).
add_custom_command(OUTPUT ${QUOLAN_DOCS}/quolan.1
  COMMAND ${CMAKE_COMMAND} -DRATES=$<TARGET_FILE:quolan_rates>
          -DPORTWORDS=$<TARGET_FILE:quolan_portwords>
          -DIN=${CMAKE_CURRENT_SOURCE_DIR}/quolan.1.in -DOUT=${QUOLAN_DOCS}/quolan.1
          -DPROJECT_VERSION=${PROJECT_VERSION} -DQUOLAN_HELPDIR=${QUOLAN_HELPDIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/completion/generate.cmake
  DEPENDS quolan_rates quolan_portwords quolan.1.in completion/generate.cmake
  COMMENT "Writing the man page" VERBATIM)

# The changelog's date is the source's (SOURCE_DATE_EPOCH, which
# scripts/package sets from the last commit), so that a package made twice of
# one tree is the same.
string(TIMESTAMP QUOLAN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${QUOLAN_DOCS}/changelog @ONLY)

# Debian's policy: man pages and changelogs compressed at the highest level,
# without the name and time stamp that would make each build differ.
find_program(QUOLAN_GZIP gzip REQUIRED)
foreach(doc quolan.1 changelog)
  add_custom_command(OUTPUT ${QUOLAN_DOCS}/${doc}.gz
    COMMAND ${QUOLAN_GZIP} -9n -c ${QUOLAN_DOCS}/${doc} > ${QUOLAN_DOCS}/${doc}.gz
    DEPENDS ${QUOLAN_DOCS}/${doc})
  list(APPEND QUOLAN_GZIPPED ${QUOLAN_DOCS}/${doc}.gz)
endforeach()
add_custom_target(quolan_docs ALL DEPENDS ${QUOLAN_GZIPPED})

install(FILES ${QUOLAN_DOCS}/quolan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The headless logger as a service: a systemd template unit that starts the
# installed binary, and the logrotate file for its logs. The logrotate file
# belongs in /etc where the prefix is /usr (as for the package), else under
# the prefix, so that an install never writes outside it.
set(QUOLAN_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/quolan)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/quolan-log@.service.in
               ${QUOLAN_DOCS}/quolan-log@.service @ONLY)
install(FILES ${QUOLAN_DOCS}/quolan-log@.service DESTINATION lib/systemd/system)
cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_FULL_SYSCONFDIR}" NORMALIZE
           QUOLAN_SYSCONF_UNDER_PREFIX)
if(QUOLAN_SYSCONF_UNDER_PREFIX)
  set(QUOLAN_LOGROTATEDIR ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
else()
  set(QUOLAN_LOGROTATEDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
endif()
install(FILES packaging/quolan.logrotate DESTINATION ${QUOLAN_LOGROTATEDIR} RENAME quolan)
# A file under /etc is the administrator's: dpkg keeps their changes.
file(WRITE ${QUOLAN_DOCS}/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/quolan\n")
install(FILES ${QUOLAN_DOCS}/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A configuration file with every key said, to copy to ~/.config/quolan/config.
install(FILES packaging/config.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME config)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quolan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QUOLAN developers")
set(CPACK_PACKAGE_CONTACT ${QUOLAN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial port monitor, terminal and file transfer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A full-screen 80x25 monitor and terminal for one serial port: line\n"
    "settings, RTS and DTR under the user's hand, CTS, DSR, CD and RI shown\n"
    "live, and every byte sent and received shown as ASCII, decimal, hex or\n"
    "binary. It sends a file paced by a modem line, captures what arrives to\n"
    "a file, keeps the receive buffer from overflowing with flow control on\n"
    "RTS and DTR, and saves its settings.\n"
    ".\n"
    "Given T or R and a file name, it copies the file to or from another\n"
    "quolan over a serial cable instead.\n"
    ".\n"
    "Without a screen it logs a port's lines, each with the time it came; a\n"
    "systemd template unit and a logrotate file keep a log of every board's\n"
    "console.\n"
    ".\n"
    "It works with USB serial adapters (/dev/ttyUSB*, /dev/ttyACM*), any\n"
    "serial device, ports of RFC 2217 network serial servers, a built-in\n"
    "loopback plug and a virtual null-modem cable between two quolans.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries from the binary itself (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUOLAN_DOCS}/conffiles)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The directories the package makes, as Debian has them whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
