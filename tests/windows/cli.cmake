# ulvane.exe under Wine against the Linux simulator: each case of cli-test
# on a COM port of its own in the build's Wine prefix.
set(_sim ${ULVANE_LINUX_BUILD}/bin/ulvane-sim)
set(_port 40)
foreach(_case info read write verify program backup missing-port silent interrupt saved-port)
  add_test(NAME windows_cli_${_case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cli-test ${_case} $<TARGET_FILE:ulvane> ${CMAKE_CROSSCOMPILING_EMULATOR}
      ${_sim} ${_port})
  set_tests_properties(windows_cli_${_case} PROPERTIES LABELS "windows;cli" TIMEOUT 300)
  math(EXPR _port "${_port} + 1")
endforeach()
