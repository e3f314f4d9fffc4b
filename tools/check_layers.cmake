# Fails when a system folder includes a folder above it in the layer order.
#   cmake -DSOURCE_DIR=<src> -DLAYERS="forms;core;..." -P check_layers.cmake
# A system folder may include the platform interfaces and the folders below
# it; any other folder of src/ (a host, the control socket) is out of reach.
# Every offending line is listed before the check fails, so one run shows
# them all.
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "check_layers: SOURCE_DIR and LAYERS are required")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(violations "")
set(below "platform")
foreach(layer IN LISTS LAYERS)
  file(GLOB files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/.*" "\\1" target "${line}")
      if(target STREQUAL layer)
        continue()
      endif()
      list(FIND below ${target} at)
      if(at EQUAL -1)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        list(JOIN below " " allowed)
        list(APPEND violations "  ${shown}: ${line} (${layer} may include only: ${allowed})")
      endif()
    endforeach()
  endforeach()
  list(APPEND below ${layer})
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "Includes against the layer order:\n${text}")
endif()
