# Read by cpack before it makes each package; CPACK_GENERATOR names the one
# package kind being made. The CPACK_TARNWICK_* values come from
# cmake/packaging.cmake.
include(${CPACK_TARNWICK_BUILD_DIR}/cpack-files.cmake)
set(_build ${CPACK_TARNWICK_BUILD_DIR})

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${_build};tarnwick;program;/;${_build};tarnwick;licenses;/")
  return()
endif()

# The Debian package: the shared-libcurl build installed under /usr, which is
# what the `deb` preset configures.
if(CPACK_TARNWICK_BUNDLED_CURL)
  message(FATAL_ERROR "The Debian package is made from the build that links the system's libcurl (cmake --preset deb)")
endif()
if(NOT CPACK_TARNWICK_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian package installs under /usr; this build's prefix is "
                      "${CPACK_TARNWICK_INSTALL_PREFIX} (cmake --preset deb sets it)")
endif()
file(STRINGS ${CPACK_TARNWICK_CHANGELOG} _entry LIMIT_COUNT 1)
if(NOT _entry MATCHES "^tarnwick \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "The newest entry of ${CPACK_TARNWICK_CHANGELOG} is not version ${CPACK_PACKAGE_VERSION}: '${_entry}'")
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${_build};tarnwick;program;/;${_build};tarnwick;debian;/")

# Depends: what dpkg-shlibdeps finds for the libraries the program links,
# except that libcurl's lower bound is the oldest libcurl the build accepts
# (TARNWICK_LIBCURL_FLOOR). dpkg-shlibdeps only sees functions, not the
# options a libcurl version added nor how it behaves. The package is the one
# that holds the linked library: libcurl4 on Debian 12, libcurl4t64 on 13.
function(tarnwick_deb_depends var)
  set(work ${_build}/shlibdeps)
  file(REMOVE_RECURSE ${work})
  file(WRITE ${work}/debian/control "")
  execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_TARNWICK_PROGRAM}
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE ${work})
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_TARNWICK_PROGRAM}: ${errors}")
  endif()
  string(REPLACE ", " ";" entries "${CMAKE_MATCH_1}")

  get_filename_component(library ${CPACK_TARNWICK_LIBCURL} REALPATH)
  execute_process(COMMAND dpkg-query -S ${library} OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)(:[^:,]+)?: ")
    message(FATAL_ERROR "No Debian package holds ${library}, the libcurl the program links")
  endif()
  set(package ${CMAKE_MATCH_1})
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" package_pattern "${package}")
  set(minimum ${CPACK_TARNWICK_LIBCURL_FLOOR})

  set(depends "")
  set(replaced FALSE)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${package_pattern}( \\(>= ([^)]+)\\))?$")
      # Should dpkg know of a later function, its bound stands.
      if(CMAKE_MATCH_2)
        execute_process(COMMAND dpkg --compare-versions ${CMAKE_MATCH_2} gt ${minimum} RESULT_VARIABLE later)
        if(later EQUAL 0)
          set(minimum ${CMAKE_MATCH_2})
        endif()
      endif()
      set(entry "${package} (>= ${minimum})")
      set(replaced TRUE)
    endif()
    list(APPEND depends "${entry}")
  endforeach()
  if(NOT replaced)
    message(FATAL_ERROR "dpkg-shlibdeps names no ${package} for ${CPACK_TARNWICK_PROGRAM}: ${entries}")
  endif()
  list(JOIN depends ", " depends)
  set(${var} "${depends}" PARENT_SCOPE)
endfunction()

tarnwick_deb_depends(CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
