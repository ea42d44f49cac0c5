# The Debian package is native (the tree is its own upstream), so its version
# is the program's own release, without a Debian revision: the first entry of
# debian/changelog against `floptrax --version`.
#   cmake -DCHANGELOG=<debian/changelog> -DPROGRAM=<floptrax> -P changelog_version.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${CHANGELOG} changelog)
string(REGEX REPLACE "\n.*" "" first_line "${changelog}")
if(NOT first_line MATCHES "^floptrax \\(([^()-]+)\\) [a-z-]+; urgency=[a-z]+$")
  message(FATAL_ERROR "the first line of ${CHANGELOG} is not the entry of a floptrax version:\n${first_line}")
endif()
set(package_release ${CMAKE_MATCH_1})

# execute_process hands over the line without its carriage return.
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^floptrax ([^\r\n ]+)\n$")
  message(FATAL_ERROR "floptrax --version ended with ${status}, printing \"${output}\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL package_release)
  message(FATAL_ERROR "debian/changelog is for release ${package_release}, "
                      "the program is release ${CMAKE_MATCH_1}: add a changelog entry")
endif()
