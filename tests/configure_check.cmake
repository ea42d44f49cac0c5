# A packager's build without GoogleTest: the plain configuration succeeds
# and leaves the tests out; with FLOPTRAX_TESTS=ON it fails, naming
# GoogleTest. Run by ctest as
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<folder> -DCXX=<compiler> -P configure_check.cmake
# GoogleTest is installed where the suite runs: CMake is told not to find it.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
set(without_gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_COMPILER=${CXX})

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/plain ${without_gtest}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a plain configuration without GoogleTest failed:\n${output}")
endif()
if(EXISTS ${WORK_DIR}/plain/tests OR EXISTS ${WORK_DIR}/plain/CTestTestfile.cmake)
  message(FATAL_ERROR "a plain configuration without GoogleTest set up the tests:\n${output}")
endif()
if(NOT EXISTS ${WORK_DIR}/plain/floptrax.1)
  message(FATAL_ERROR "a plain configuration without GoogleTest made no manual page:\n${output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/tests-on ${without_gtest}
                        -DFLOPTRAX_TESTS=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "GTest")
  message(FATAL_ERROR "FLOPTRAX_TESTS=ON without GoogleTest did not fail naming it:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
