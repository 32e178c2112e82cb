# The tests of a cross-build for Windows, included from tests/CMakeLists.txt.
# The unit test programs run under wine with a console (tests/wine/run.sh), in
# a wine prefix of the build tree's own; the end-to-end cases marked "windows"
# run against tarnwick.exe as one test (tests/wine/e2e.sh), in a second
# prefix, since wine's server for that one must live in the test's network
# namespace.

find_program(TARNWICK_WINE NAMES wine REQUIRED)
find_program(TARNWICK_SCRIPT NAMES script REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${PROJECT_BINARY_DIR}/wine ${PROJECT_SOURCE_DIR}/tests/wine/run.sh)
add_subdirectory(unit)
# Its cases run in child processes made by fork: a POSIX-only program.
if(TARGET tarnwick_unit_tests)
  set_target_properties(tarnwick_unit_tests PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

add_test(NAME e2e.windows COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/e2e.sh)
set_tests_properties(e2e.windows PROPERTIES
  ENVIRONMENT "TARNWICK_BIN=$<TARGET_FILE:tarnwick>;TARNWICK_SERVICE_URL=${TARNWICK_SERVICE_URL};WINEPREFIX=${PROJECT_BINARY_DIR}/wine-e2e"
  LABELS "e2e;windows"
  SKIP_RETURN_CODE 77
  TIMEOUT 1200)
