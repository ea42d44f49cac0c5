# `cmake --install` puts each file into the GNU folder under the prefix that
# its kind belongs in, where the system's tools look for it.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<folder> -DBINDIR=<relative folder> -DMANDIR=... -DDATADIR=...
#         -DZSH_COMPLETION_DIR=... -P install_layout.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(expected
    ${BINDIR}/floptrax
    ${MANDIR}/man1/floptrax.1
    ${DATADIR}/bash-completion/completions/floptrax
    ${DATADIR}/floptrax-formats/floptrax.diskdefs
    ${ZSH_COMPLETION_DIR}/_floptrax)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "cmake --install put in ${PREFIX}:\n  ${installed}\nnot:\n  ${expected}")
endif()
execute_process(COMMAND ${PREFIX}/${BINDIR}/floptrax --version RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^floptrax ")
  message(FATAL_ERROR "the installed floptrax --version ended with ${status}, printing \"${output}\"")
endif()
file(READ ${PREFIX}/${MANDIR}/man1/floptrax.1 page)
if(NOT page MATCHES "^\\.TH FLOPTRAX 1 ")
  message(FATAL_ERROR "the installed manual page is not floptrax(1)")
endif()
# The page names the files where this install put them, under the prefix
# given to cmake --install, not the one the build was configured with.
string(FIND "${page}" "\n.I ${PREFIX}/${DATADIR}/floptrax-formats/floptrax.diskdefs\n" named)
if(named EQUAL -1)
  message(FATAL_ERROR "the installed manual page does not name ${PREFIX}/${DATADIR}/floptrax-formats/floptrax.diskdefs")
endif()
file(REMOVE_RECURSE ${PREFIX})
