# Fails when a file of a subsystem includes a header of a subsystem that comes
# later in the layering (or of one outside it, such as the composition root
# src/app). Run by the build before each library of a layered folder compiles.
#   cmake -DSOURCES="a.cpp;b.h" -DFOLDER=shell -DLAYERS="platform;design;shell;…"
#         -DSRC=<project>/src [-DSTAMP=file] -P CheckLayering.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST
list(FIND LAYERS "${FOLDER}" rank)
if(rank LESS 0)
  message(FATAL_ERROR "${FOLDER} is not one of the layers: ${LAYERS}")
endif()
list(SUBLIST LAYERS 0 ${rank} allowed)
list(APPEND allowed "${FOLDER}")
set(bad "")
foreach(file IN LISTS SOURCES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_-]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_-]+)/.*" "\\1" used "${line}")
    if(NOT used IN_LIST allowed AND IS_DIRECTORY "${SRC}/${used}")
      string(STRIP "${line}" line)
      list(APPEND bad "${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  list(JOIN allowed ", " below)
  message(FATAL_ERROR "src/${FOLDER} may include only headers of ${below}:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
