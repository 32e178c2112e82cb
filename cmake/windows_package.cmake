# The Windows zip, made by cpack (the `package` target):
# tarnwick-<version>-windows-x86_64.zip holds, in a folder of that name, the
# stripped tarnwick.exe, README.md, LICENSE (when the tree has one) and, in
# licenses/, the licence of each library linked into the program: zlib,
# nghttp2, OpenSSL and libcurl from the sources they were built from, and the
# mingw-w64 runtime (with its threads library) and GCC's runtime libraries
# from the copyright files of the Debian packages that provide them.

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
# Only what is installed for the zip: not the man page or the completions.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};windows-zip;/")

install(TARGETS tarnwick RUNTIME DESTINATION . COMPONENT windows-zip)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT windows-zip)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT windows-zip)
endif()

set(licenses curl/COPYING nghttp2/COPYING openssl/LICENSE.txt zlib/LICENSE)
foreach(license IN LISTS licenses)
  cmake_path(GET license PARENT_PATH name)
  install(FILES ${TARNWICK_SOURCES_DIR}/${license} DESTINATION licenses RENAME ${name}.txt COMPONENT windows-zip)
endforeach()

# The runtime libraries the compiler links in statically, each found where
# the compiler takes it from; dpkg names the package, whose copyright file
# holds the licence.
find_program(TARNWICK_DPKG_QUERY dpkg-query REQUIRED)
foreach(runtime IN ITEMS "gcc-runtime;libstdc++.a" "mingw-w64-runtime;libwinpthread.a")
  list(GET runtime 0 name)
  list(GET runtime 1 library)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH ${path} path)
  execute_process(COMMAND ${TARNWICK_DPKG_QUERY} --search ${path}
                  OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ":.*" "" package "${owner}")
  file(REAL_PATH /usr/share/doc/${package}/copyright copyright)
  install(FILES ${copyright} DESTINATION licenses RENAME ${name}.txt COMPONENT windows-zip)
endforeach()
