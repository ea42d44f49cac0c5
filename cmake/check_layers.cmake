# Fails when a source file of a layer includes a header of a layer it does
# not stand on, or libdsk outside the layers that link it. Run by ctest as
#   cmake -DSOURCE_DIR=<src> -DLAYERS_FILE=<file> -P check_layers.cmake
# where LAYERS_FILE, written at configure time, sets FLOPTRAX_USES_<layer>
# to the layers each one links and FLOPTRAX_LIBDSK_LAYERS to those that may
# include libdsk.h.
cmake_minimum_required(VERSION 3.25)
include(${LAYERS_FILE})

set(problems "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(source ${sources})
  get_filename_component(folder ${source} DIRECTORY)
  # src/main.cpp stands on top and may include every layer.
  if(folder STREQUAL "")
    continue()
  endif()
  if(NOT DEFINED FLOPTRAX_USES_${folder})
    string(APPEND problems "  ${source}: ${folder} is not a layer of the build\n")
    continue()
  endif()
  string(REPLACE ";" ", " allowed "${FLOPTRAX_USES_${folder}}")
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "\"([a-z_]+)/[^\"]+\"")
      if(NOT CMAKE_MATCH_1 IN_LIST FLOPTRAX_USES_${folder})
        string(APPEND problems "  ${source}: ${line} (${folder} may include ${allowed})\n")
      endif()
    elseif(line MATCHES "<libdsk\\.h>" AND NOT folder IN_LIST FLOPTRAX_LIBDSK_LAYERS)
      string(APPEND problems "  ${source}: ${line} (only ${FLOPTRAX_LIBDSK_LAYERS} links libdsk)\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes across the layers:\n${problems}")
endif()
