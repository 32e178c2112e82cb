# The libraries of the Windows build (the `windows` preset), cross-compiled as
# static libraries by cmake/windows-deps at configure time, so that the
# project's own find_package calls find them like any installed package.
# The build tree keeps them, and so does the cache of bundled libraries (below):
# only the first configure on a machine builds them (a few minutes); a source
# fetched anew at another version is built again.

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

# The cache of bundled libraries (cmake/bundled_cache.cmake) keeps the whole
# prefix as one entry, keyed by the four sources' .dsc, GoogleTest's sources,
# the files that build them, the cross compilers and the environment's
# compile variables. The prefix's CMake and pkg-config files and curl-config
# name the prefix itself (the libraries do not): an entry keeps the prefix it
# was built in, and a hit writes the new one in its place.
include(${CMAKE_CURRENT_LIST_DIR}/bundled_cache.cmake)
set(deps_marker ${deps_dir}/.tarnwick-bundled-key)
set(deps_entry "")
if(TARNWICK_BUNDLED_CACHE_DIR)
  _tarnwick_toolchain_text(deps_text)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE cxx_version COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND deps_text "c++ ${cxx_version}")
  foreach(name IN ITEMS curl nghttp2 openssl zlib)
    file(READ ${TARNWICK_SOURCES_DIR}/${name}/.debian-dsc dsc)
    string(APPEND deps_text "source ${name} ${dsc}\n")
  endforeach()
  set(deps_files ${PROJECT_SOURCE_DIR}/cmake/windows-deps/CMakeLists.txt ${PROJECT_SOURCE_DIR}/cmake/curl_features.cmake
                 ${PROJECT_SOURCE_DIR}/cmake/source_date.cmake ${CMAKE_CURRENT_LIST_FILE} ${CMAKE_TOOLCHAIN_FILE})
  if(gtest_source)
    list(APPEND deps_files ${gtest_source}/CMakeLists.txt ${gtest_source}/googletest/CMakeLists.txt
                           ${gtest_source}/googletest/src/gtest.cc ${gtest_source}/googletest/include/gtest/gtest.h)
  endif()
  foreach(file IN LISTS deps_files)
    file(SHA256 ${file} sum)
    string(APPEND deps_text "file ${file} ${sum}\n")
  endforeach()
  string(REPLACE "${PROJECT_SOURCE_DIR}" "<top>" deps_text "${deps_text}")
  string(SHA256 deps_key "${deps_text}")
  string(SUBSTRING ${deps_key} 0 24 deps_key)
  set(deps_entry ${TARNWICK_BUNDLED_CACHE_DIR}/windows_deps-${deps_key})
  # A folder made for another key, or by a build without the cache, is made again.
  _tarnwick_prefix_of_key(${deps_marker} ${deps_key} ${deps_dir} kept)
  if(kept)
    message(STATUS "Windows libraries: from the cache, as before, in ${TARNWICK_DEPS_PREFIX}")
  elseif(IS_DIRECTORY ${deps_entry})
    message(STATUS "Windows libraries: from the cache, ${deps_entry}")
    file(COPY ${deps_entry}/ DESTINATION ${TARNWICK_DEPS_PREFIX}
         PATTERN .tarnwick-key.txt EXCLUDE PATTERN .tarnwick-prefix EXCLUDE)
    file(READ ${deps_entry}/.tarnwick-prefix built_in)
    file(GLOB_RECURSE naming_the_prefix ${TARNWICK_DEPS_PREFIX}/lib/cmake/*.cmake
         ${TARNWICK_DEPS_PREFIX}/lib/pkgconfig/*.pc ${TARNWICK_DEPS_PREFIX}/bin/*-config)
    foreach(file IN LISTS naming_the_prefix)
      file(READ ${file} text)
      string(REPLACE "${built_in}" "${TARNWICK_DEPS_PREFIX}" text "${text}")
      file(WRITE ${file} "${text}")
    endforeach()
    file(WRITE ${deps_marker} ${deps_key})
  else()
    message(STATUS "Windows libraries: not in the cache, built and stored as ${deps_entry}")
  endif()
elseif(EXISTS ${deps_marker})
  # Without the cache, a prefix the cache filled is built again from nothing.
  file(REMOVE_RECURSE ${deps_dir})
endif()

if(NOT EXISTS ${deps_marker})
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
  if(deps_entry)
    # Stored whole or not at all: copied beside the entry, then renamed.
    file(WRITE ${deps_dir}/key.txt "${deps_text}")
    file(WRITE ${deps_dir}/prefix.txt "${TARNWICK_DEPS_PREFIX}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DFROM=${TARNWICK_DEPS_PREFIX} -DTO=${deps_entry}
                            -DKEY_FILE=${deps_dir}/key.txt -DPREFIX_FILE=${deps_dir}/prefix.txt
                            -P ${CMAKE_CURRENT_LIST_DIR}/bundled_cache.cmake
                    COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE ${deps_marker} ${deps_key})
  endif()
endif()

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
