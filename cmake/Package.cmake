# Installing the programs and their documents, and the Debian package made
# of them with CPack: scripts/package, or cpack in the build folder. Taken
# in last, when every program's target exists.
include(GNUInstallDirs)

# The programs installed. Each one whose target exists goes in: the command
# line `ulvane` with its man page and bash completion as soon as its target
# is built.
set(ULVANE_PROGRAMS ulvane-programmer ulvane-port ulvane-sim ulvane-fwu)
if(TARGET ulvane)
  list(APPEND ULVANE_PROGRAMS ulvane)
endif()
install(TARGETS ${ULVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: the window's written by hand, the others made from their
# --help; all compressed, as Debian keeps them.
set(man_summary_ulvane-sim "the programmer interface, its bootloader and a target simulated on a pseudo-terminal")
set(man_summary_ulvane-fwu "write interface update files for the simulator's bootloader")
set(man_summary_ulvane-port "make a serial device the port Ulvane Programmer opens")
set(man_summary_ulvane "read, write, verify and erase microcontroller memories from the command line")
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages ${man_dir}/ulvane-programmer.1.gz)
add_custom_command(OUTPUT ${man_dir}/ulvane-programmer.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/man/ulvane-programmer.1 > ${man_dir}/ulvane-programmer.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/man/ulvane-programmer.1 VERBATIM)
foreach(program IN LISTS ULVANE_PROGRAMS)
  if(program STREQUAL "ulvane-programmer")
    continue()
  endif()
  add_custom_command(OUTPUT ${man_dir}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    # A sanitizer build runs the program too: a leak report at its exit is
    # no reason to fail the build.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
            "-DSUMMARY=${man_summary_${program}}" -DVERSION=${PROJECT_VERSION} -DOUT=${man_dir}/${program}.1
            -P ${PROJECT_SOURCE_DIR}/cmake/HelpToMan.cmake
    COMMAND gzip -9nf ${man_dir}/${program}.1
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/HelpToMan.cmake VERBATIM)
  list(APPEND man_pages ${man_dir}/${program}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET ulvane)
  install(FILES ${PROJECT_SOURCE_DIR}/data/ulvane.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ulvane)
endif()

# The package's own documents.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/ulvane)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${doc_dir})

# ulvane_<version>_amd64.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ulvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ulvane Programmer developers")
set(CPACK_PACKAGE_CONTACT "Ulvane Programmer developers <developers@ulvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "microcontroller memory programmer for a USB CAN interface")
set(CPACK_PACKAGE_DESCRIPTION
  "Ulvane Programmer reads, writes, verifies, erases and blank-checks the\n"
  "memories of an automotive microcontroller through a USB programmer\n"
  "interface that shows up as a serial port. Images are loaded and saved as\n"
  "raw binary files, Intel HEX or Motorola S-records.\n"
  "\n"
  "The package holds the window (ulvane-programmer) with its menu entry, the\n"
  "interface simulator (ulvane-sim) to try it without hardware, and small\n"
  "tools for the serial port and the interface's update files.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "ulvane_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.ulvane.example")
# The libraries the programs link come from dpkg-shlibdeps; Qt's platform
# plugins are loaded at run time, where it cannot see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
