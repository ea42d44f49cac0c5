# The manual page formats without a warning from groff, as lintian formats
# it: man --warnings, UTF-8, 80 columns.
#   cmake -DMAN=<man> -DPAGE=<floptrax.1> -P manual_page_check.cmake
cmake_minimum_required(VERSION 3.25)

set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANROFFSEQ} "")
set(ENV{MANWIDTH} 80)
execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${PAGE}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings on ${PAGE} ended with ${status}:\n${warnings}")
endif()
