# The tests of a cross-build for Linux on another processor (the `arm64`
# preset), included from tests/CMakeLists.txt. The unit test programs run
# under the toolchain's emulator (CMAKE_CROSSCOMPILING_EMULATOR: qemu in user
# mode, cmake/aarch64-linux-gnu.cmake); so does the program in the end-to-end
# cases marked with the processor's name ("arm64"), as one test, through the
# harness's runner prefix, in a network namespace as the other cases.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The tests of a cross-build run under an emulator: the toolchain file sets none")
endif()

# GoogleTest compiled for the target from Debian's googletest sources, into
# the test programs only: neither installed nor packaged.
set(gtest_source /usr/src/googletest)
if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
  message(FATAL_ERROR "The unit tests of a cross-build need GoogleTest's sources in ${gtest_source} "
                      "(Debian package googletest), or configure with -DTARNWICK_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${gtest_source} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_subdirectory(unit)

# linux-arm64: the cases marked arm64.
string(REGEX REPLACE "^linux-" "" marker "${TARNWICK_PACKAGE_PLATFORM}")
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " runner)
add_test(NAME e2e.${marker} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run.sh -m ${marker})
set_tests_properties(e2e.${marker} PROPERTIES
  ENVIRONMENT "TARNWICK_BIN=$<TARGET_FILE:tarnwick>;TARNWICK_SERVICE_URL=${TARNWICK_SERVICE_URL};TARNWICK_RUNNER=${runner}"
  LABELS "e2e;${marker}"
  SKIP_RETURN_CODE 77
  TIMEOUT 600)
