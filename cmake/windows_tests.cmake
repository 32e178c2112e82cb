# The tests of a cross-build for Windows, included from tests/CMakeLists.txt.
# The unit test programs run under wine with a console (tests/wine/run.sh), in
# a wine prefix of the build tree's own; the end-to-end cases marked "windows"
# run against tarnwick.exe as one test (tests/wine/e2e.sh), in a second
# prefix, since wine's server for that one must live in the test's network
# namespace.

find_program(TARNWICK_WINE NAMES wine REQUIRED)
find_program(TARNWICK_SCRIPT NAMES script REQUIRED)

# The prefix is made by the build, so that no test pays for it (it takes
# longer than a test list may); the test programs run only under ctest, test
# lists included.
set(wine_prefix ${PROJECT_BINARY_DIR}/wine)
add_custom_command(OUTPUT ${wine_prefix}/system.reg
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wine_prefix} ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh
  COMMENT "Making the wine prefix of the tests")
add_custom_target(wine_prefix ALL DEPENDS ${wine_prefix}/system.reg)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${wine_prefix} ${PROJECT_SOURCE_DIR}/tests/wine/run.sh)
add_subdirectory(unit)

add_test(NAME e2e.windows COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/e2e.sh)
set_tests_properties(e2e.windows PROPERTIES
  ENVIRONMENT "TARNWICK_BIN=$<TARGET_FILE:tarnwick>;TARNWICK_SERVICE_URL=${TARNWICK_SERVICE_URL};WINEPREFIX=${PROJECT_BINARY_DIR}/wine-e2e"
  LABELS "e2e;windows"
  SKIP_RETURN_CODE 77
  TIMEOUT 1200)
