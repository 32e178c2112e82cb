# What the packages hold besides the program, and how CPack makes them:
#   - the shared-libcurl build (the `deb` preset, prefix /usr): a Debian
#     package, tarnwick_<version>_<arch>.deb;
#   - the release build: tarnwick-<version>-<system>-<processor>.tar.gz, a
#     tree to unpack under a prefix (bin/, share/): linux-x86_64, and
#     linux-arm64 from the `arm64` preset's cross-build;
#   - the Windows build: tarnwick-<version>-windows-x86_64.zip
#     (cmake/windows_package.cmake).
# Install components:
#   program   the binary, the man page, the completions, README.md;
#   licenses  LICENSE and the licence texts of the libraries built in
#             (cmake/licenses.cmake);
#   debian    copyright and changelog in Debian's formats, installed only
#             into the Debian package (which carries no LICENSE: its
#             copyright file holds the same text).
# cmake/cpack-project.cmake picks the components for each package kind.

find_program(TARNWICK_GZIP gzip)

# tarnwick_compressed(var file): sets var to the file to install for file:
# file.gz, made at build time with gzip -9n (no name, no time stamp, so the
# same bytes at every build), or file itself where there is no gzip.
function(tarnwick_compressed var file)
  if(NOT TARNWICK_GZIP)
    set(${var} ${file} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${TARNWICK_GZIP} -9nkf ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "compressed_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
  set(${var} ${file}.gz PARENT_SCOPE)
endfunction()

# The Windows zip has a layout and list of its own (cmake/windows_package.cmake,
# included once the program's target exists).
if(TARNWICK_WINDOWS_DEPS)
  return()
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licenses)

# Debian's machine-readable copyright file, from LICENSE: the same holder and
# text, under the name Debian gives the MIT licence's text (Expat).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
file(READ LICENSE _license)
if(NOT _license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE does not start with \"MIT License\" and a \"Copyright (c) ...\" line")
endif()
set(_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" _text)
string(REPLACE "\n\n" "\n.\n" _text "${_text}")
string(REPLACE "\n" "\n " _text "${_text}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${_holder}
License: Expat
 ${_text}
")
configure_file(packaging/changelog ${PROJECT_BINARY_DIR}/debian/changelog COPYONLY)
tarnwick_compressed(_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(TARNWICK_PACKAGE_CONTACT "tarnwick maintainers <maintainers@tarnwick.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The tarnwick authors")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Tarnwick breached-password service")
set(CPACK_PACKAGE_DESCRIPTION "tarnwick checks a password, or its SHA-1 or SHA-512 hash, against the
known breached credentials of the Tarnwick web service, and shows the
account's usage logs, plan, quota and profile: one authenticated HTTPS
request per run, its reply printed as received.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" TARNWICK_PACKAGE_PLATFORM)
# 64-bit Arm under the name Debian and most downloads give it.
string(REGEX REPLACE "-aarch64$" "-arm64" TARNWICK_PACKAGE_PLATFORM "${TARNWICK_PACKAGE_PLATFORM}")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${TARNWICK_PACKAGE_PLATFORM})
if(TARNWICK_BUNDLED_CURL)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The default trust store is the system's, in /etc/ssl/certs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)

# What cmake/cpack-project.cmake needs to know about this build.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
set(CPACK_TARNWICK_BUILD_DIR ${PROJECT_BINARY_DIR})
set(CPACK_TARNWICK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_TARNWICK_BUNDLED_CURL ${TARNWICK_BUNDLED_CURL})
set(CPACK_TARNWICK_LIBCURL_FLOOR ${TARNWICK_LIBCURL_FLOOR})
set(CPACK_TARNWICK_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack-files.cmake CONTENT
"set(CPACK_TARNWICK_PROGRAM \"$<TARGET_FILE:tarnwick>\")
set(CPACK_TARNWICK_LIBCURL \"$<TARGET_FILE:CURL::libcurl>\")
")
include(CPack)
