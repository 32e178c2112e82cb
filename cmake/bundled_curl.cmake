# A libcurl reduced to what tarnwick uses, built from Debian's curl source
# (TARNWICK_SOURCES_DIR/curl, which scripts/fetch-sources.sh fetches and
# checks) and linked statically, with zlib, nghttp2, c-ares and OpenSSL
# (cmake/bundled_openssl.cmake) built from the Debian sources beside it, into
# a fully static program: glibc's static C library and the C++ runtime are
# linked in too, so that it has no program interpreter and loads no shared
# library, and runs on any Linux kernel from glibc's floor whatever C library
# the system has. Loading the system's shared libcurl pulls in some 35 shared
# libraries (LDAP, Kerberos, SSH, IDN, ...) before main runs, which costs more
# than the rest of a request.
#
# Kept: HTTP and HTTPS over OpenSSL, HTTP/2 (nghttp2), http/https/SOCKS5
# proxies with Basic proxy authorization, the URL API and zlib. No trust
# default: the program finds the system's store itself. Names are resolved by
# c-ares, which reads /etc/hosts, /etc/resolv.conf and the hosts line of
# /etc/nsswitch.conf itself: glibc's own resolver would load NSS modules,
# which a static program cannot. Everything else is left out.
#
# Each library is built once per build tree (ExternalProject keeps its stamps
# there), and again only when a different source version is fetched, unless
# the cache of bundled libraries (cmake/bundled_cache.cmake) holds it: each
# installs into a stage of its own, which is stored there, and is copied into
# the prefix the others and the program take it from. Source
# file names are compiled in relative to TARNWICK_SOURCES_DIR and to the build
# tree, so that no folder of the build machine reaches the program.

include(ExternalProject)

set(_curl_source ${TARNWICK_SOURCES_DIR}/curl)
foreach(_name IN ITEMS c-ares curl nghttp2 openssl zlib)
  if(NOT EXISTS ${TARNWICK_SOURCES_DIR}/${_name}/.debian-version)
    message(FATAL_ERROR
      "The release build compiles c-ares, curl, nghttp2, openssl and zlib from their sources, "
      "and ${TARNWICK_SOURCES_DIR}/${_name} is missing. Fetch them first:  scripts/fetch-sources.sh")
  endif()
endforeach()
file(STRINGS ${_curl_source}/include/curl/curlver.h _curl_version_line REGEX "^#define LIBCURL_VERSION \"")
string(REGEX REPLACE "^#define LIBCURL_VERSION \"([^\"]*)\".*" "\\1" _curl_version "${_curl_version_line}")
if(_curl_version VERSION_LESS TARNWICK_LIBCURL_FLOOR)
  message(FATAL_ERROR "libcurl ${_curl_version} in ${_curl_source} is older than ${TARNWICK_LIBCURL_FLOOR}, "
                      "the oldest tarnwick supports")
endif()
file(READ ${_curl_source}/.debian-version _curl_debian_version)
string(STRIP "${_curl_debian_version}" _curl_debian_version)
message(STATUS "Bundled libcurl: ${_curl_source} (Debian ${_curl_debian_version})")

# The program finds the system's trust store itself, in the places each
# family of distributions keeps it (kSystemTrustPlaces, src/rules/trust.h),
# and hands libcurl what it found: the bundled libcurl has no default of its
# own, and reads no path the program did not choose.
set(TARNWICK_CURL_CA_BUNDLE none)
set(TARNWICK_CURL_CA_PATH none)
set(TARNWICK_SEARCH_SYSTEM_TRUST ON)

# What the reduced libcurl keeps and leaves out, whatever the platform; names
# resolved by c-ares.
set(TARNWICK_CURL_ARES ON)
# The release manifest (scripts/release-manifest.py) lists c-ares for it.
set(TARNWICK_BUNDLED_CARES ON CACHE INTERNAL "The release build links c-ares")
include(${CMAKE_CURRENT_LIST_DIR}/curl_features.cmake)

set(_deps_prefix ${PROJECT_BINARY_DIR}/bundled)
set(_deps_install ${_deps_prefix}/install)
set(_curl_library ${_deps_install}/lib/libcurl.a)
set(_nghttp2_library ${_deps_install}/lib/libnghttp2.a)
set(_zlib_library ${_deps_install}/lib/libz.a)
set(_cares_library ${_deps_install}/lib/libcares.a)

include(${CMAKE_CURRENT_LIST_DIR}/bundled_openssl.cmake)

# A section per function and object, so that the program's link keeps only
# what it reaches; the source and build folders mapped away in file names.
set(_deps_c_flags "-ffunction-sections -fdata-sections -ffile-prefix-map=${TARNWICK_SOURCES_DIR}/= -ffile-prefix-map=${_deps_prefix}/=")
set(_deps_cmake_args
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
  "-DCMAKE_C_FLAGS=${_deps_c_flags}")
# A cross-build (cmake/aarch64-linux-gnu.cmake) builds the libraries with its
# toolchain: zlib's configure takes the tools' prefix from CHOST.
set(_zlib_env "")
if(CMAKE_CROSSCOMPILING)
  list(APPEND _deps_cmake_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
       -DCMAKE_FIND_ROOT_PATH=${TARNWICK_OPENSSL_ROOT})
  set(_zlib_env CHOST=${TARNWICK_CROSS_TRIPLET})
endif()
set(_deps_logs LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

include(${CMAKE_CURRENT_LIST_DIR}/bundled_cache.cmake)
# bundled_library(<target> <source> [DEPENDS <targets>] FLAGS <settings>):
# looks the library up in the cache; its stage is <prefix>/<source>/install.
macro(bundled_library target source)
  tarnwick_bundled_cached(${target} SOURCE ${source} PREFIX ${_deps_prefix}/${source}
    STAGE ${_deps_prefix}/${source}/install INTO ${_deps_install}
    FILES ${CMAKE_CURRENT_LIST_FILE} ${CMAKE_CURRENT_LIST_DIR}/curl_features.cmake ${ARGN})
endmacro()

# zlib is built by its own configure script and Makefile (its CMake build
# wants a Windows resource file that Debian's source leaves out), on a copy,
# since that build writes into its source folder.
set(_zlib_stage ${_deps_prefix}/zlib/install)
bundled_library(bundled_zlib zlib FLAGS "CFLAGS=-O3 -fPIC ${_deps_c_flags}" ${_zlib_env})
if(NOT bundled_zlib_CACHED)
  ExternalProject_Add(bundled_zlib
    PREFIX ${_deps_prefix}/zlib
    INSTALL_DIR ${_deps_prefix}/zlib/install
    DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E copy_directory ${TARNWICK_SOURCES_DIR}/zlib <SOURCE_DIR>
    UPDATE_COMMAND ""
    BUILD_IN_SOURCE ON
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env "CFLAGS=-O3 -fPIC ${_deps_c_flags}" ${_zlib_env} ./configure --static --prefix=${_zlib_stage}
    BUILD_COMMAND ${TARNWICK_MAKE} libz.a
    INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${_zlib_stage}/include ${_zlib_stage}/lib
    COMMAND ${CMAKE_COMMAND} -E copy zlib.h zconf.h ${_zlib_stage}/include
    COMMAND ${CMAKE_COMMAND} -E copy libz.a ${_zlib_stage}/lib/libz.a
    BUILD_BYPRODUCTS ${_zlib_library}
    ${_deps_logs})
  ExternalProject_Add_StepDependencies(bundled_zlib download ${TARNWICK_SOURCES_DIR}/zlib/.debian-version)
  tarnwick_bundled_store(bundled_zlib)
endif()

bundled_library(bundled_nghttp2 nghttp2 FLAGS ${_deps_cmake_args} ${TARNWICK_NGHTTP2_FEATURES})
if(NOT bundled_nghttp2_CACHED)
  ExternalProject_Add(bundled_nghttp2
    PREFIX ${_deps_prefix}/nghttp2
    INSTALL_DIR ${_deps_prefix}/nghttp2/install
    SOURCE_DIR ${TARNWICK_SOURCES_DIR}/nghttp2
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CMAKE_ARGS ${_deps_cmake_args}
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      ${TARNWICK_NGHTTP2_FEATURES}
    BUILD_BYPRODUCTS ${_nghttp2_library}
    ${_deps_logs})
  ExternalProject_Add_StepDependencies(bundled_nghttp2 configure ${TARNWICK_SOURCES_DIR}/nghttp2/.debian-version)
  tarnwick_bundled_store(bundled_nghttp2)
endif()

# c-ares as libcurl drives it: in the thread that asks, so without its locks
# and event thread; the library alone.
set(_cares_options -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_STATIC_PIC=ON -DCARES_THREADS=OFF
    -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF)
bundled_library(bundled_cares c-ares FLAGS ${_deps_cmake_args} ${_cares_options})
if(NOT bundled_cares_CACHED)
  ExternalProject_Add(bundled_cares
    PREFIX ${_deps_prefix}/c-ares
    INSTALL_DIR ${_deps_prefix}/c-ares/install
    SOURCE_DIR ${TARNWICK_SOURCES_DIR}/c-ares
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CMAKE_ARGS ${_deps_cmake_args}
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      ${_cares_options}
    BUILD_BYPRODUCTS ${_cares_library}
    ${_deps_logs})
  ExternalProject_Add_StepDependencies(bundled_cares configure ${TARNWICK_SOURCES_DIR}/c-ares/.debian-version)
  tarnwick_bundled_store(bundled_cares)
endif()

# Every library libcurl uses named outright, so that none of the system's is
# taken.
set(_curl_options
  "-DCMAKE_C_FLAGS=${_deps_c_flags} -DNGHTTP2_STATICLIB -DCARES_STATICLIB"
  ${TARNWICK_CURL_FEATURES}
  -DCURL_USE_PKGCONFIG=OFF
  -DOPENSSL_ROOT_DIR=${TARNWICK_OPENSSL_ROOT}
  -DOPENSSL_USE_STATIC_LIBS=ON
  -DNGHTTP2_INCLUDE_DIR=${_deps_install}/include
  -DNGHTTP2_LIBRARY=${_nghttp2_library}
  -DZLIB_INCLUDE_DIR=${_deps_install}/include
  -DZLIB_LIBRARY=${_zlib_library}
  -DCARES_INCLUDE_DIR=${_deps_install}/include
  -DCARES_LIBRARY=${_cares_library}
  # No trust default: see TARNWICK_CURL_CA_BUNDLE.
  -DCURL_CA_BUNDLE=${TARNWICK_CURL_CA_BUNDLE}
  -DCURL_CA_PATH=${TARNWICK_CURL_CA_PATH})
set(_curl_depends bundled_openssl bundled_nghttp2 bundled_zlib bundled_cares)
bundled_library(bundled_curl curl DEPENDS ${_curl_depends} FLAGS ${_deps_cmake_args} ${_curl_options})
if(NOT bundled_curl_CACHED)
  ExternalProject_Add(bundled_curl
    DEPENDS ${_curl_depends}
    PREFIX ${_deps_prefix}/curl
    INSTALL_DIR ${_deps_prefix}/curl/install
    SOURCE_DIR ${_curl_source}
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CMAKE_ARGS ${_deps_cmake_args}
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      ${_curl_options}
    BUILD_BYPRODUCTS ${_curl_library}
    ${_deps_logs})
  # Another fetched version is configured and built afresh.
  ExternalProject_Add_StepDependencies(bundled_curl configure ${_curl_source}/.debian-version)
  tarnwick_bundled_store(bundled_curl)
endif()

# The headers appear only when the build has run; the directory must exist
# before that for the imported targets to be valid.
file(MAKE_DIRECTORY ${_deps_install}/include)
find_package(Threads REQUIRED)

add_library(tw_bundled_zlib STATIC IMPORTED GLOBAL)
set_target_properties(tw_bundled_zlib PROPERTIES
  IMPORTED_LOCATION ${_zlib_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_deps_install}/include)
add_dependencies(tw_bundled_zlib bundled_zlib)
add_library(ZLIB::ZLIB ALIAS tw_bundled_zlib)
# find_package(ZLIB) in the project's folders takes this one too.
set(ZLIB_INCLUDE_DIR ${_deps_install}/include CACHE PATH "zlib's headers" FORCE)
set(ZLIB_LIBRARY ${_zlib_library} CACHE FILEPATH "zlib's library" FORCE)

# nghttp2 is linked into the program: the HTTP/2 frame watch
# (src/link/h2watch_wrap.cpp) wraps its function with the linker, compiled
# against these headers.
set(TARNWICK_STATIC_NGHTTP2 ON)
set(TARNWICK_NGHTTP2_INCLUDE_DIR ${_deps_install}/include CACHE PATH "nghttp2's headers" FORCE)
add_library(tw_bundled_nghttp2 STATIC IMPORTED GLOBAL)
set_target_properties(tw_bundled_nghttp2 PROPERTIES
  IMPORTED_LOCATION ${_nghttp2_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_deps_install}/include
  INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)
add_dependencies(tw_bundled_nghttp2 bundled_nghttp2)

add_library(tw_bundled_cares STATIC IMPORTED GLOBAL)
set_target_properties(tw_bundled_cares PROPERTIES
  IMPORTED_LOCATION ${_cares_library}
  INTERFACE_COMPILE_DEFINITIONS CARES_STATICLIB)
add_dependencies(tw_bundled_cares bundled_cares)

add_library(tw_bundled_curl STATIC IMPORTED GLOBAL)
set_target_properties(tw_bundled_curl PROPERTIES
  IMPORTED_LOCATION ${_curl_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_deps_install}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "tw_bundled_nghttp2;tw_bundled_cares;OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
add_dependencies(tw_bundled_curl bundled_curl)
add_library(CURL::libcurl ALIAS tw_bundled_curl)


# The program itself: static and position-independent (static-pie, which the
# C library relocates itself at start, so that its address is still
# randomised), with full RELRO (src/CMakeLists.txt); relative relocations
# packed (DT_RELR) where the linker packs them, which shrinks the table
# relocated at every start.
include(CheckLinkerFlag)
# (A linker that does not pack them only warns: the warning counts.)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs" TARNWICK_HAVE_PACKED_RELOCS)
# The libraries are compiled a function and a table to a section: what the
# program never reaches is left out of it (some 650 KB of the binary).
#
# Every warning of the link is an error: glibc marks the functions its static
# library can serve only by loading modules at run time (NSS, dlopen) with a
# warning, and src/link/static_libc.cpp marks the others, so that a
# reference to any of them, even from code the link then leaves out, fails
# the link. c-ares' two references to such functions (a service's port from
# its name and its name from the port, which libcurl never asks for) are sent
# to the program's stand-ins.
set(TARNWICK_BUNDLED_LINK_OPTIONS -static-pie -Wl,--gc-sections -Wl,--fatal-warnings
    -Wl,--wrap=getservbyname_r -Wl,--wrap=getservbyport_r)
if(TARNWICK_HAVE_PACKED_RELOCS)
  list(APPEND TARNWICK_BUNDLED_LINK_OPTIONS "-Wl,-z,pack-relative-relocs")
endif()

# Every library built in brings its licence into the binary distributions.
# The C library's and the compiler's runtime libraries as Debian packages
# them (libc.a: libc6-dev, or libc6-dev-arm64-cross for the arm64 build).
set(_runtime_libraries)
foreach(_runtime IN ITEMS libc.a libstdc++.a libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                  OUTPUT_VARIABLE _runtime_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_runtime_file}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${_runtime} to link statically")
  endif()
  list(APPEND _runtime_libraries ${_runtime_file})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)
tarnwick_licenses(
  SOURCES c-ares ${TARNWICK_SOURCES_DIR}/c-ares/LICENSE.md curl ${_curl_source}/COPYING openssl ${TARNWICK_OPENSSL_LICENSE}
          nghttp2 ${TARNWICK_SOURCES_DIR}/nghttp2/COPYING zlib ${TARNWICK_SOURCES_DIR}/zlib/LICENSE
  LIBRARIES ${_runtime_libraries})
