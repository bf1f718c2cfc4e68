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

# The Windows half of host. GoogleTest comes from engine.cmake when it has
# made it.
if(NOT TARGET gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
set(_tests ${PROJECT_SOURCE_DIR}/tests)
add_executable(host_tests ${_tests}/host/PortNameTest.cpp ${_tests}/host/PortOpenTextWindowsTest.cpp
  ${_tests}/host/BufferFileWindowsTest.cpp)
target_link_libraries(host_tests PRIVATE ulvane_host GTest::gtest_main)
gtest_discover_tests(host_tests PROPERTIES LABELS host DISCOVERY_TIMEOUT 300 TIMEOUT 300)
