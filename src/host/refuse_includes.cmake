# Fails when a header or source of FOLDER includes a header of one of the
# folders in REFUSED (comma-separated); touches STAMP when none does.
#   cmake -DFOLDER=src/desktop -DREFUSED=cli -DSTAMP=checked -P refuse_includes.cmake
string(REPLACE "," ";" refused_folders "${REFUSED}")
file(GLOB sources ${FOLDER}/*.h ${FOLDER}/*.cpp)
foreach(refused IN LISTS refused_folders)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} found REGEX "^#include \"${refused}/")
    if(found)
      message(FATAL_ERROR "${source} includes ${refused}/, which this folder must not depend on: ${found}")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
