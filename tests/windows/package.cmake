# The package as a technician gets it: the MSI installed and removed by
# msiexec, the zip unpacked, and the programs started from where they land
# with nothing but the DLLs beside them. Both files come from the
# windows_package target of every build.
if(TARGET windows_package)
  set(package_test ${CMAKE_CURRENT_SOURCE_DIR}/package-test)
  foreach(kind msi zip)
    add_test(NAME windows.package_${kind}
      COMMAND ${package_test} ${kind} ${CMAKE_BINARY_DIR} ${ULVANE_WIN_PACKAGE_DIR} ${ULVANE_WIN_NAME} ${PROJECT_VERSION})
    # The MSI's files and Start menu entry live in the build's Wine prefix,
    # where one install at a time can be checked.
    set_tests_properties(windows.package_${kind} PROPERTIES LABELS "windows;package" TIMEOUT 180
      RESOURCE_LOCK windows_package)
  endforeach()
endif()
