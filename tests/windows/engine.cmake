# The engine's and the link's tests as Windows programs. GoogleTest is built
# from Debian's source for this compiler; the far ends of the ports are Linux
# programs of the Linux build: the simulator and pty-relay, which plays a
# pseudo-terminal that Wine shows as a COM port.
set(tests ${PROJECT_SOURCE_DIR}/tests)
set(ULVANE_LINUX_BIN ${ULVANE_LINUX_BUILD}/bin)
foreach(program ulvane-sim pty-relay)
  if(NOT EXISTS ${ULVANE_LINUX_BIN}/${program})
    message(WARNING "${ULVANE_LINUX_BIN}/${program} is missing: build it in the Linux build first")
  endif()
endforeach()

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Wine starts slowly, the more so when parallel tests start it at once.
function(ulvane_windows_test target label)
  gtest_discover_tests(${target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 300 TIMEOUT 300)
endfunction()

add_library(ulvane_testsupport STATIC ${tests}/support/PtyPeer.cpp ${tests}/support/PtyPeerWindows.cpp
  ${tests}/support/WinePortsWindows.cpp)
target_include_directories(ulvane_testsupport PUBLIC ${tests}/support)
target_link_libraries(ulvane_testsupport PUBLIC ulvane_link ws2_32)
target_compile_definitions(ulvane_testsupport PRIVATE ULVANE_PTY_RELAY="${ULVANE_LINUX_BIN}/pty-relay")

# ulvane-sim started from a Windows test; cli.cmake uses it too.
add_library(ulvane_simprocess STATIC ${tests}/sim/SimProcess.cpp ${tests}/sim/SimProcessWindows.cpp)
target_include_directories(ulvane_simprocess PUBLIC ${tests}/sim)
target_link_libraries(ulvane_simprocess PUBLIC ulvane_testsupport)
target_compile_definitions(ulvane_simprocess PRIVATE ULVANE_SIM_PATH="${ULVANE_LINUX_BIN}/ulvane-sim")

add_executable(link_tests ${tests}/link/FrameTest.cpp ${tests}/link/ProtocolTest.cpp
  ${tests}/link/DevicePortTest.cpp ${tests}/link/StatRowsTest.cpp)
target_link_libraries(link_tests PRIVATE ulvane_testsupport GTest::gtest_main)
ulvane_windows_test(link_tests link)

# Not ImageToolsTest: its reference tools (srec_cat, objcopy) are Linux
# programs run through a POSIX shell.
add_executable(buffer_tests ${tests}/buffer/CrcTest.cpp ${tests}/buffer/DataBufferTest.cpp
  ${tests}/buffer/DumpLayoutTest.cpp ${tests}/buffer/ShadowRecordTest.cpp ${tests}/buffer/ImageFileTest.cpp)
target_link_libraries(buffer_tests PRIVATE ulvane_buffer GTest::gtest_main)
ulvane_windows_test(buffer_tests buffer)

add_executable(target_tests ${tests}/target/SimTrace.cpp ${tests}/target/DeviceOperationTest.cpp
  ${tests}/target/ShadowGuardTest.cpp ${tests}/target/CatalogueTest.cpp ${tests}/target/ProgramChainTest.cpp
  ${tests}/target/TargetDriverTest.cpp)
target_include_directories(target_tests PRIVATE ${tests}/target)
target_link_libraries(target_tests PRIVATE ulvane_target ulvane_simprocess GTest::gtest_main)
ulvane_windows_test(target_tests target)

add_executable(update_tests ${tests}/update/ProgramThreadTest.cpp)
target_link_libraries(update_tests PRIVATE ulvane_update ulvane_testsupport GTest::gtest_main)
ulvane_windows_test(update_tests update)
