# The libraries of the Windows build (the `windows` preset), cross-compiled as
# static libraries by cmake/windows-deps at configure time, so that the
# project's own find_package calls find them like any installed package.
# The build tree keeps them: only the first configure builds them (a few
# minutes), later ones check their stamps, and a source fetched anew at
# another version is built again.

set(TARNWICK_SOURCES_DIR ${PROJECT_SOURCE_DIR}/third_party/src CACHE PATH
    "The unpacked sources of curl, nghttp2, openssl and zlib (scripts/fetch-sources.sh)")
foreach(name IN ITEMS curl nghttp2 openssl zlib)
  if(NOT EXISTS ${TARNWICK_SOURCES_DIR}/${name}/.debian-version)
    message(FATAL_ERROR "The Windows build compiles curl, nghttp2, openssl and zlib from their sources, "
                        "and ${TARNWICK_SOURCES_DIR}/${name} is missing: run scripts/fetch-sources.sh")
  endif()
endforeach()

set(gtest_source "")
if(TARNWICK_TESTS)
  set(gtest_source /usr/src/googletest)
  if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
    message(FATAL_ERROR "The Windows unit tests need GoogleTest's sources in ${gtest_source} "
                        "(Debian package googletest), or configure with -DTARNWICK_TESTS=OFF")
  endif()
endif()

set(deps_dir ${PROJECT_BINARY_DIR}/windows-deps)
set(TARNWICK_DEPS_PREFIX ${deps_dir}/install)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
message(STATUS "Windows libraries: building what is missing in ${deps_dir} (logs there)")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/cmake/windows-deps -B ${deps_dir} -G "Unix Makefiles"
          -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
          -DTARNWICK_SOURCES_DIR=${TARNWICK_SOURCES_DIR}
          -DTARNWICK_DEPS_PREFIX=${TARNWICK_DEPS_PREFIX}
          -DTARNWICK_GTEST_SOURCE=${gtest_source}
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${deps_dir} --parallel ${jobs} COMMAND_ERROR_IS_FATAL ANY)

list(PREPEND CMAKE_FIND_ROOT_PATH ${TARNWICK_DEPS_PREFIX})
# The static libcrypto needs the system's socket and certificate libraries
# after it on the link line.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# The libraries are compiled with a section per function: the link keeps only
# what the program reaches.
add_link_options(-Wl,--gc-sections)

# nghttp2 is linked into the program: the HTTP/2 frame watch
# (src/link/h2watch_wrap.cpp) wraps its function with the linker.
set(TARNWICK_STATIC_NGHTTP2 ON)
