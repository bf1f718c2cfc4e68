# Stages the Windows package and packs it (see WindowsPackage.cmake):
# cmake -DFILES=... -DNAME=... -DOUT=... -DVERSION=... -DTEMPLATES=... -DICON=...
#       -DSTRIP=... -DZIP=... -DWIXL=... -P WindowsStage.cmake
include(${FILES})
set(stage ${OUT}/${NAME})
file(REMOVE_RECURSE ${stage})
file(REMOVE ${OUT}/${NAME}.zip ${OUT}/${NAME}.msi)

set(components "")
set(refs "")
# Copies and strips each file of a folder; a component of the MSI each,
# whose GUID stays the same from build to build for the same file.
function(stage_files folder files out)
  set(wxs "")
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    file(COPY ${file} DESTINATION ${stage}/${folder})
    execute_process(COMMAND ${STRIP} --strip-unneeded ${stage}/${folder}/${name} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot strip ${name}")
    endif()
    if(name STREQUAL "ulvane-programmer.exe")
      continue()  # its component carries the Start menu entry: in the template
    endif()
    if(folder STREQUAL "")
      set(path ${name})
    else()
      set(path ${folder}/${name})
    endif()
    string(MAKE_C_IDENTIFIER "${path}" id)
    string(UUID guid NAMESPACE 8d6b1f0e-53a4-4c2b-a7e9-0f5c3d2b1a64 NAME "${path}" TYPE SHA1)
    string(APPEND wxs "            <Component Id=\"C_${id}\" Guid=\"${guid}\" Win64=\"yes\">\n"
                      "              <File Id=\"F_${id}\" Source=\"${NAME}/${path}\" KeyPath=\"yes\"/>\n"
                      "            </Component>\n")
    string(APPEND refs "      <ComponentRef Id=\"C_${id}\"/>\n")
  endforeach()
  set(${out} "${wxs}" PARENT_SCOPE)
  set(refs "${refs}" PARENT_SCOPE)
endfunction()

stage_files("" "${TOP_FILES}" FILE_COMPONENTS)
stage_files(platforms "${PLATFORM_FILES}" PLATFORM_COMPONENTS)
stage_files(styles "${STYLE_FILES}" STYLE_COMPONENTS)
# README.txt is read with Notepad: CRLF line ends.
set(PROJECT_VERSION ${VERSION})
configure_file(${TEMPLATES}/README.txt.in ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
string(UUID guid NAMESPACE 8d6b1f0e-53a4-4c2b-a7e9-0f5c3d2b1a64 NAME "README.txt" TYPE SHA1)
string(APPEND FILE_COMPONENTS "          <Component Id=\"C_readme\" Guid=\"${guid}\" Win64=\"yes\">\n"
                              "            <File Id=\"F_readme\" Source=\"${NAME}/README.txt\" KeyPath=\"yes\"/>\n"
                              "          </Component>\n")
set(COMPONENT_REFS "${refs}      <ComponentRef Id=\"C_readme\"/>")
# wixl takes only paths relative to where it runs.
set(STAGE ${NAME})
file(COPY ${ICON} DESTINATION ${OUT})
get_filename_component(ICON ${ICON} NAME)
configure_file(${TEMPLATES}/ulvane.wxs.in ${OUT}/${NAME}.wxs @ONLY)

execute_process(COMMAND ${ZIP} -q -r -X ${NAME}.zip ${NAME} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed")
endif()
execute_process(COMMAND ${WIXL} -a x64 -o ${NAME}.msi ${NAME}.wxs WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wixl failed")
endif()
