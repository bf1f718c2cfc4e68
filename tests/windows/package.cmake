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

# The window from the unpacked package under Wine on a virtual display: it
# identifies the simulator on the port saved in the registry, connects and
# reads the EEPROM, judged from the simulator's trace (the picture goes to
# a scratch folder, not to docs/).
add_test(NAME windows.window_reads_under_wine
  COMMAND xvfb-run -a -s "-screen 0 1280x800x24"
          env ULVANE_SHOTS_OUT=${CMAKE_BINARY_DIR}/window-test ULVANE_SIM=${ULVANE_LINUX_BUILD}/bin/ulvane-sim
          ${PROJECT_SOURCE_DIR}/scripts/screenshots-windows)
set_tests_properties(windows.window_reads_under_wine PROPERTIES LABELS "windows;window" TIMEOUT 180
  RESOURCE_LOCK windows_package)
