# The Windows package, made by every build: ulvane-VERSION-win64.zip, a
# folder that runs as it is unpacked, and ulvane-VERSION-win64.msi (wixl),
# which installs the same files into Program Files\Ulvane Programmer. Both
# come from one staged folder of stripped files, build/windows/package/.
set(ULVANE_WIN_NAME ulvane-${PROJECT_VERSION}-win64)
set(ULVANE_WIN_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(ULVANE_WIN_ZIP ${ULVANE_WIN_PACKAGE_DIR}/${ULVANE_WIN_NAME}.zip)
set(ULVANE_WIN_MSI ${ULVANE_WIN_PACKAGE_DIR}/${ULVANE_WIN_NAME}.msi)

find_program(ULVANE_WIXL wixl REQUIRED)
find_program(ULVANE_ZIP zip REQUIRED)
find_program(ULVANE_WIN_STRIP x86_64-w64-mingw32-strip REQUIRED)

# The compiler's own runtime, from where this compiler keeps it.
set(runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${path}" path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
  endif()
  list(APPEND runtime_dlls ${path})
endforeach()

# The files by the folder they go into; generator expressions resolve the
# programs and Qt's DLLs at build time.
file(GENERATE OUTPUT ${ULVANE_WIN_PACKAGE_DIR}/files-$<CONFIG>.cmake CONTENT "
set(TOP_FILES [[$<TARGET_FILE:ulvane-programmer>;$<TARGET_FILE:ulvane>;$<TARGET_FILE:Qt6::Core>;$<TARGET_FILE:Qt6::Gui>;$<TARGET_FILE:Qt6::Widgets>;${runtime_dlls}]])
set(PLATFORM_FILES [[$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>]])
set(STYLE_FILES [[$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>]])
")

set(templates ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt.in ${PROJECT_SOURCE_DIR}/cmake/windows/ulvane.wxs.in)
add_custom_command(OUTPUT ${ULVANE_WIN_ZIP} ${ULVANE_WIN_MSI}
  COMMAND ${CMAKE_COMMAND}
          -DFILES=${ULVANE_WIN_PACKAGE_DIR}/files-$<CONFIG>.cmake
          -DNAME=${ULVANE_WIN_NAME} -DOUT=${ULVANE_WIN_PACKAGE_DIR}
          -DVERSION=${PROJECT_VERSION} -DTEMPLATES=${PROJECT_SOURCE_DIR}/cmake/windows
          -DICON=${CMAKE_BINARY_DIR}/src/app/ulvane-programmer.ico
          -DSTRIP=${ULVANE_WIN_STRIP} -DZIP=${ULVANE_ZIP} -DWIXL=${ULVANE_WIXL}
          -P ${PROJECT_SOURCE_DIR}/cmake/WindowsStage.cmake
  DEPENDS ulvane-programmer ulvane ${templates} ${PROJECT_SOURCE_DIR}/cmake/WindowsStage.cmake
          ${ULVANE_WIN_PACKAGE_DIR}/files-$<CONFIG>.cmake
  COMMENT "Packing ${ULVANE_WIN_NAME}.zip and .msi" VERBATIM)
add_custom_target(windows_package ALL DEPENDS ${ULVANE_WIN_ZIP} ${ULVANE_WIN_MSI})
