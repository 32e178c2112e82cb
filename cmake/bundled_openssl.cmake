# OpenSSL for the release build, compiled from Debian's openssl source
# (TARNWICK_SOURCES_DIR/openssl, which scripts/fetch-sources.sh fetches and
# checks, Debian's patches applied) and linked statically. It keeps what a TLS
# 1.2 and 1.3 client needs and nothing else: every algorithm, protocol and
# table left out is one the program never uses and would still have to be
# relocated, and partly initialised, at every start. Debian's own libssl.a
# carries them all; without them the help screen starts in some two thirds of
# the time and a request spends a third fewer instructions.
#
# It reads the system's configuration (/usr/lib/ssl/openssl.cnf, or
# OPENSSL_CONF), so the system's crypto policy applies as with Debian's build,
# but it cannot load code: no engines and no dynamic loading at all (no-engine,
# no-dso), so a configuration that names a provider module finds nothing to
# load and the built-in default provider serves. Nor has it sockets of its own
# (no-sock): libcurl does the network's input and output and hands OpenSSL
# the bytes, and OpenSSL's socket code would bring in the C library's name
# look-ups (getaddrinfo, gethostbyname), which the static program cannot
# use (cmake/bundled_curl.cmake). Its directories all name the
# system's OpenSSL directory, which only root can write, and never the build
# tree; and no file name or build date is compiled in, so the library is the
# same bytes wherever it is built.
#
# Defines the imported targets OpenSSL::SSL and OpenSSL::Crypto and
# TARNWICK_OPENSSL_ROOT (for libcurl's build).

include(ExternalProject)

set(_ossl_source ${TARNWICK_SOURCES_DIR}/openssl)
if(NOT EXISTS ${_ossl_source}/Configure OR NOT EXISTS ${_ossl_source}/.debian-version)
  message(FATAL_ERROR
    "The release build compiles OpenSSL from ${_ossl_source}, which is not there.\n"
    "Fetch it first:  scripts/fetch-sources.sh openssl")
endif()
find_program(TARNWICK_PERL perl REQUIRED)
find_program(TARNWICK_MAKE NAMES gmake make REQUIRED)

set(TARNWICK_OPENSSL_DIR "/usr/lib/ssl" CACHE STRING
    "Where the bundled OpenSSL looks for openssl.cnf (OPENSSLDIR): the system's, for its crypto policy")

# What is left out. Kept: TLS 1.2 and 1.3, AES (GCM, CCM, CBC), ChaCha20-
# Poly1305, 3DES, SHA-1/2/3, RSA, ECDSA, EdDSA, ML-DSA, ECDH, X25519/X448 and
# ML-KEM (with the hybrid key shares), DH, OCSP, the default provider built in.
set(TARNWICK_OPENSSL_REDUCED_OPTIONS
  no-shared no-tests no-module no-dso no-engine no-sock no-legacy no-comp no-err no-filenames
  no-ssl3 no-tls1 no-tls1_1 no-dtls no-quic no-srp no-srtp no-sctp no-ct no-cms no-cmp no-ts
  no-dsa no-idea no-camellia no-seed no-aria no-rc2 no-rc4 no-bf no-cast no-md4 no-mdc2
  no-whirlpool no-rmd160 no-blake2 no-siphash no-ocb no-scrypt no-sm2 no-sm3 no-sm4 no-gost
  no-slh-dsa enable-ec_nistp_64_gcc_128)

# OpenSSL's version text carries its build date: the date of the Debian
# source's latest changelog entry, unless SOURCE_DATE_EPOCH names another.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
tarnwick_source_date(_ossl_date ${_ossl_source})

set(_ossl_prefix ${PROJECT_BINARY_DIR}/bundled-openssl)
set(_ossl_install ${_ossl_prefix}/install)
set(_ossl_ssl ${_ossl_install}/lib/libssl.a)
set(_ossl_crypto ${_ossl_install}/lib/libcrypto.a)
set(_ossl_dirs "OPENSSLDIR=${TARNWICK_OPENSSL_DIR}" "ENGINESDIR=${TARNWICK_OPENSSL_DIR}"
               "MODULESDIR=${TARNWICK_OPENSSL_DIR}")
cmake_host_system_information(RESULT _jobs QUERY NUMBER_OF_LOGICAL_CORES)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(_jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
endif()

# The platform to build for: this machine's, unless a cross toolchain
# (cmake/aarch64-linux-gnu.cmake) names another and the prefix of its tools.
if(NOT TARNWICK_OPENSSL_TARGET)
  set(TARNWICK_OPENSSL_TARGET linux-x86_64)
endif()
set(_ossl_cross "")
if(TARNWICK_CROSS_TRIPLET)
  set(_ossl_cross --cross-compile-prefix=${TARNWICK_CROSS_TRIPLET}-)
endif()

# Built outside the source tree, which stays as fetched; OpenSSL names its
# sources relative to the build folder, which is why no path of this machine
# reaches its compiler's flags (which the library keeps as text). Taken from
# the cache of bundled libraries when it holds this build
# (cmake/bundled_cache.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/bundled_cache.cmake)
set(_ossl_options --libdir=lib --openssldir=${TARNWICK_OPENSSL_DIR} ${TARNWICK_OPENSSL_REDUCED_OPTIONS}
                  -ffunction-sections -fdata-sections)
tarnwick_bundled_cached(bundled_openssl SOURCE openssl PREFIX ${_ossl_prefix} STAGE ${_ossl_install}
  INTO ${_ossl_install}
  FILES ${CMAKE_CURRENT_LIST_FILE} ${CMAKE_CURRENT_LIST_DIR}/source_date.cmake
  FLAGS ${TARNWICK_OPENSSL_TARGET} ${_ossl_cross} ${_ossl_options} ${_ossl_dirs} SOURCE_DATE_EPOCH=${_ossl_date})
if(NOT bundled_openssl_CACHED)
  ExternalProject_Add(bundled_openssl
    PREFIX ${_ossl_prefix}
    SOURCE_DIR ${_ossl_source}
    INSTALL_DIR ${_ossl_install}
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CONFIGURE_COMMAND ${TARNWICK_PERL} <SOURCE_DIR>/Configure ${TARNWICK_OPENSSL_TARGET} ${_ossl_cross}
                      --prefix=<INSTALL_DIR> ${_ossl_options}
    BUILD_COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_ossl_date}
                  ${TARNWICK_MAKE} -j${_jobs} build_libs ${_ossl_dirs}
    INSTALL_COMMAND ${TARNWICK_MAKE} install_dev ${_ossl_dirs}
    BUILD_BYPRODUCTS ${_ossl_ssl} ${_ossl_crypto}
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_INSTALL ON
    LOG_OUTPUT_ON_FAILURE ON
  )
  ExternalProject_Add_StepDependencies(bundled_openssl configure ${_ossl_source}/.debian-version)
  tarnwick_bundled_store(bundled_openssl)
endif()

file(MAKE_DIRECTORY ${_ossl_install}/include)
find_package(Threads REQUIRED)
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${_ossl_crypto}
  INTERFACE_INCLUDE_DIRECTORIES ${_ossl_install}/include
  INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
add_dependencies(OpenSSL::Crypto bundled_openssl)
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${_ossl_ssl}
  INTERFACE_INCLUDE_DIRECTORIES ${_ossl_install}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_dependencies(OpenSSL::SSL bundled_openssl)
set(TARNWICK_OPENSSL_ROOT ${_ossl_install})
set(TARNWICK_OPENSSL_LICENSE ${_ossl_source}/LICENSE.txt)
