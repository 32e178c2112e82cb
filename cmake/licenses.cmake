# The licence texts of the libraries built into the program, for binary
# distributions: each is copied at build time from where that library came
# from, into <build>/licenses/, and installed (component "licenses") into
# DESTINATION (default: the documentation folder's licenses/).
#
#   tarnwick_licenses([DESTINATION dir]
#                     [SOURCES name file [name file ...]]
#                     [LIBRARIES library-file ...])
#
# SOURCES: a library compiled here from its source; its licence file is copied
# to licenses/<name>/<file name>.
# LIBRARIES: a static library file from a Debian package (libssl.a, libz.a,
# libstdc++.a, ...). dpkg tells which package holds it; that package's
# copyright file is copied to licenses/<source package>/copyright, once per
# source package, and every text of /usr/share/common-licenses it refers to
# (Debian's copyright files name them instead of quoting them) to
# licenses/common-licenses/.
#
# Run as a script (cmake -P) it does the copying, from the manifest that
# tarnwick_licenses writes.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DMANIFEST=<file> -DOUTPUT=<dir> -P licenses.cmake
  function(fail message)
    message(FATAL_ERROR "licenses: ${message}")
  endfunction()

  function(debian_copyright library)
    get_filename_component(file "${library}" REALPATH)
    execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET)
    # "libssl-dev:amd64: /usr/lib/x86_64-linux-gnu/libssl.a"
    if(NOT status EQUAL 0 OR NOT found MATCHES "^([^:,]+)(:[^:,]+)?: ")
      fail("no Debian package holds ${file}; its licence cannot be found")
    endif()
    set(package "${CMAKE_MATCH_1}")
    execute_process(COMMAND dpkg-query -W -f=\${source:Package} "${package}"
                    OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
    set(copyright "/usr/share/doc/${package}/copyright")
    if(NOT status EQUAL 0 OR source STREQUAL "" OR NOT EXISTS "${copyright}")
      fail("no copyright file of package ${package} (${copyright}), which holds ${file}")
    endif()
    # Libraries of one source package (libssl.a and libcrypto.a) share the file.
    file(MAKE_DIRECTORY "${OUTPUT}/${source}")
    file(COPY_FILE "${copyright}" "${OUTPUT}/${source}/copyright")
    file(READ "${copyright}" text)
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]" named "${text}")
    foreach(path IN LISTS named)
      if(NOT EXISTS "${path}")
        fail("${copyright} refers to ${path}, which is missing")
      endif()
      # GPL is GPL-3 and so on: each text once, under its versioned name.
      get_filename_component(path "${path}" REALPATH)
      get_filename_component(name "${path}" NAME)
      file(MAKE_DIRECTORY "${OUTPUT}/common-licenses")
      file(COPY_FILE "${path}" "${OUTPUT}/common-licenses/${name}")
    endforeach()
  endfunction()

  file(REMOVE_RECURSE "${OUTPUT}")
  file(MAKE_DIRECTORY "${OUTPUT}")
  file(STRINGS "${MANIFEST}" entries)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^source ([^ ]+) (.+)$")
      set(name "${CMAKE_MATCH_1}")
      set(file "${CMAKE_MATCH_2}")
      if(NOT EXISTS "${file}")
        fail("the licence of ${name}, ${file}, is missing")
      endif()
      get_filename_component(base "${file}" NAME)
      file(MAKE_DIRECTORY "${OUTPUT}/${name}")
      file(COPY_FILE "${file}" "${OUTPUT}/${name}/${base}")
    elseif(entry MATCHES "^library (.+)$")
      debian_copyright("${CMAKE_MATCH_1}")
    endif()
  endforeach()
  return()
endif()

set(_tarnwick_licenses_script ${CMAKE_CURRENT_LIST_FILE})

function(tarnwick_licenses)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DESTINATION" "SOURCES;LIBRARIES")
  if(NOT arg_DESTINATION)
    set(arg_DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
  endif()
  list(LENGTH arg_SOURCES count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "tarnwick_licenses: SOURCES takes pairs of a name and a file")
  endif()

  set(manifest "")
  set(inputs "")
  while(arg_SOURCES)
    list(POP_FRONT arg_SOURCES name file)
    string(APPEND manifest "source ${name} ${file}\n")
    list(APPEND inputs ${file})
  endwhile()
  foreach(library IN LISTS arg_LIBRARIES)
    string(APPEND manifest "library ${library}\n")
    list(APPEND inputs ${library})
  endforeach()

  set(output ${PROJECT_BINARY_DIR}/licenses)
  set(manifest_file ${PROJECT_BINARY_DIR}/licenses.manifest)
  file(GENERATE OUTPUT ${manifest_file} CONTENT "${manifest}")
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/licenses.stamp
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DOUTPUT=${output} -P ${_tarnwick_licenses_script}
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/licenses.stamp
    DEPENDS ${manifest_file} ${_tarnwick_licenses_script} ${inputs}
    COMMENT "Collecting the licence texts of the libraries built in"
    VERBATIM)
  add_custom_target(licenses ALL DEPENDS ${PROJECT_BINARY_DIR}/licenses.stamp)
  install(DIRECTORY ${output}/ DESTINATION ${arg_DESTINATION} COMPONENT licenses)
endfunction()
