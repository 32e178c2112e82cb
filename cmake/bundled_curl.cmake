# A libcurl reduced to what tarnwick uses, built from Debian's curl source
# (TARNWICK_SOURCES_DIR/curl, which scripts/fetch-sources.sh fetches and
# checks) and linked statically. Loading the system's shared libcurl pulls in
# some 35 shared libraries (LDAP, Kerberos, SSH, IDN, ...) before main runs,
# which costs more than the rest of a request.
#
# Kept: HTTP and HTTPS over OpenSSL, HTTP/2 (nghttp2), http/https/SOCKS5
# proxies with Basic proxy authorization, the URL API, the threaded resolver,
# zlib, and the system's CA bundle and directory as defaults. Everything else
# is left out.
#
# libcurl is built once per build tree (ExternalProject keeps its stamps
# there), and again only when a different source version is fetched.

include(ExternalProject)

set(_curl_source ${TARNWICK_SOURCES_DIR}/curl)
if(NOT EXISTS ${_curl_source}/CMakeLists.txt OR NOT EXISTS ${_curl_source}/.debian-version)
  message(FATAL_ERROR
    "The release build compiles libcurl from ${_curl_source}, which is not there.\n"
    "Fetch it first:  scripts/fetch-sources.sh curl")
endif()
file(STRINGS ${_curl_source}/include/curl/curlver.h _curl_version_line REGEX "^#define LIBCURL_VERSION \"")
string(REGEX REPLACE "^#define LIBCURL_VERSION \"([^\"]*)\".*" "\\1" _curl_version "${_curl_version_line}")
if(_curl_version VERSION_LESS TARNWICK_LIBCURL_MIN_VERSION)
  message(FATAL_ERROR "libcurl ${_curl_version} in ${_curl_source} is older than ${TARNWICK_LIBCURL_MIN_VERSION}, "
                      "the oldest with everything tarnwick uses")
endif()
file(READ ${_curl_source}/.debian-version _curl_debian_version)
string(STRIP "${_curl_debian_version}" _curl_debian_version)
message(STATUS "Bundled libcurl: ${_curl_source} (Debian ${_curl_debian_version})")

set(TARNWICK_CURL_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE STRING
    "Default CA bundle of the bundled libcurl")
set(TARNWICK_CURL_CA_PATH "/etc/ssl/certs" CACHE STRING
    "Default CA directory of the bundled libcurl")

# What the reduced libcurl keeps and leaves out, whatever the platform.
include(${CMAKE_CURRENT_LIST_DIR}/curl_features.cmake)

set(_curl_prefix ${PROJECT_BINARY_DIR}/bundled-curl)
set(_curl_install ${_curl_prefix}/install)
set(_curl_library ${_curl_install}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}curl${CMAKE_STATIC_LIBRARY_SUFFIX})

include(${CMAKE_CURRENT_LIST_DIR}/bundled_openssl.cmake)

ExternalProject_Add(bundled_curl
  DEPENDS bundled_openssl
  PREFIX ${_curl_prefix}
  SOURCE_DIR ${_curl_source}
  BINARY_DIR ${_curl_prefix}/build
  INSTALL_DIR ${_curl_install}
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
    ${TARNWICK_CURL_FEATURES}
    -DOPENSSL_ROOT_DIR=${TARNWICK_OPENSSL_ROOT}
    -DOPENSSL_USE_STATIC_LIBS=ON
    # The same trust defaults as the system's libcurl.
    -DCURL_CA_BUNDLE=${TARNWICK_CURL_CA_BUNDLE}
    -DCURL_CA_PATH=${TARNWICK_CURL_CA_PATH}
  BUILD_BYPRODUCTS ${_curl_library}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON
)
# Another fetched version is configured and built afresh.
ExternalProject_Add_StepDependencies(bundled_curl configure ${_curl_source}/.debian-version)

# Its libraries are linked statically as well (OpenSSL built above, the others
# from Debian's -dev packages): loaded as shared libraries they would cost more
# at start-up (mapping, symbol binding) than their relocation inside the
# program does.
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
# nghttp2 is linked into the program: the HTTP/2 frame watch
# (src/client/h2watch.cpp) wraps its function with the linker.
set(TARNWICK_STATIC_NGHTTP2 ON)
find_library(TARNWICK_NGHTTP2_LIBRARY
  NAMES ${CMAKE_STATIC_LIBRARY_PREFIX}nghttp2${CMAKE_STATIC_LIBRARY_SUFFIX} REQUIRED)

# The headers appear only when the build has run; the directory must exist
# before that for the imported target to be valid.
file(MAKE_DIRECTORY ${_curl_install}/include)

add_library(tw_bundled_curl STATIC IMPORTED GLOBAL)
set_target_properties(tw_bundled_curl PROPERTIES
  IMPORTED_LOCATION ${_curl_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_curl_install}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "${TARNWICK_NGHTTP2_LIBRARY};OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads;${CMAKE_DL_LIBS}")
add_dependencies(tw_bundled_curl bundled_curl)
add_library(CURL::libcurl ALIAS tw_bundled_curl)

# For the program itself: the C++ runtime linked in too, so that the C library
# is the only shared library left to load; and relative relocations packed
# (DT_RELR) where the linker and C library support it, which shrinks the
# table the loader reads at every start.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TARNWICK_HAVE_PACKED_RELOCS)
set(TARNWICK_BUNDLED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
if(TARNWICK_HAVE_PACKED_RELOCS)
  list(APPEND TARNWICK_BUNDLED_LINK_OPTIONS "-Wl,-z,pack-relative-relocs")
endif()

# Every library built in brings its licence into the binary distributions.
set(_runtime_libraries)
foreach(_runtime IN ITEMS libstdc++.a libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                  OUTPUT_VARIABLE _runtime_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_runtime_file}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${_runtime} to link statically")
  endif()
  list(APPEND _runtime_libraries ${_runtime_file})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)
tarnwick_licenses(
  SOURCES curl ${_curl_source}/COPYING openssl ${TARNWICK_OPENSSL_LICENSE}
  LIBRARIES ${TARNWICK_NGHTTP2_LIBRARY} $<TARGET_FILE:ZLIB::ZLIB> ${_runtime_libraries})
