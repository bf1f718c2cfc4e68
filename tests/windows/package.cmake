# The package as a technician gets it: the MSI installed and removed by
# msiexec, the zip unpacked, and the programs started from where they land
# with nothing but the DLLs beside them. Both files come from the
# windows_package target of every build (cmake/WindowsPackage.cmake, taken
# in after the tests, hence the names spelt out here).
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(package_name ulvane-${PROJECT_VERSION}-win64)
foreach(kind msi zip)
  add_test(NAME windows.package_${kind}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package-test ${kind} ${CMAKE_BINARY_DIR} ${package_dir} ${package_name}
            ${PROJECT_VERSION})
  # The MSI's files and Start menu entry live in the build's Wine prefix:
  # one install at a time.
  set_tests_properties(windows.package_${kind} PROPERTIES LABELS "windows;package" TIMEOUT 180
    RESOURCE_LOCK windows_package)
endforeach()
