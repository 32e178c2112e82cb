# A cache of the bundled libraries' install trees, outside the build tree, so
# that each library is compiled once per source and recipe rather than once
# per build folder. An entry is named by a key over everything that can change
# the library's bytes: the SHA-256 of the source's .dsc (.debian-dsc), the
# CMake files that build it, the settings they pass, the compiler (its
# predefined macros: version, target, C library) and archiver, CMake's
# version, the compile variables of the environment, and the keys of the
# libraries it is built against. A miss builds the library as before and
# stores its install tree (copied to a temporary folder in the cache, then
# renamed, so that an entry is whole or absent); a hit copies the entry into
# the build tree at configure time and builds nothing. The release and arm64
# builds are path-independent (scripts/reproducible.sh checks it without the
# cache), so the folders of the build are left out of the key.
#
# TARNWICK_BUNDLED_CACHE names the cache folder (default
# $XDG_CACHE_HOME/tarnwick/bundled, or ~/.cache/tarnwick/bundled); OFF
# builds every library from nothing. The environment variable of that name,
# when set, overrides it (TARNWICK_BUNDLED_CACHE=off). A source edited in
# place under third_party/src is not noticed: build without the cache then.
#
# In script mode (cmake -P) it stores one entry: -DFROM (the library's
# install tree), -DTO (the entry; empty: no cache), -DINTO (where the build
# takes the library from, when not FROM), -DKEY_FILE (the key's inputs, kept
# in the entry as .tarnwick-key.txt to tell why two builds missed), and
# -DPREFIX_FILE (optional: the folder the entry was installed in, kept as
# .tarnwick-prefix, for an entry whose files name it).

if(CMAKE_SCRIPT_MODE_FILE)
  if(TO AND NOT EXISTS "${TO}")
    get_filename_component(_cache "${TO}" DIRECTORY)
    string(RANDOM LENGTH 8 _suffix)
    set(_temporary "${TO}.tmp-${_suffix}")
    file(MAKE_DIRECTORY "${_cache}")
    file(COPY "${FROM}/" DESTINATION "${_temporary}")
    file(COPY_FILE "${KEY_FILE}" "${_temporary}/.tarnwick-key.txt")
    if(PREFIX_FILE)
      file(COPY_FILE "${PREFIX_FILE}" "${_temporary}/.tarnwick-prefix")
    endif()
    # rename() does not replace a folder that holds files: where another
    # build has stored the same entry meanwhile, that one stays (either is
    # right).
    file(RENAME "${_temporary}" "${TO}" RESULT _renamed)
    if(_renamed STREQUAL "0")
      message(STATUS "Stored in the cache of bundled libraries: ${TO}")
    else()
      file(REMOVE_RECURSE "${_temporary}")
    endif()
  endif()
  if(INTO AND NOT INTO STREQUAL FROM)
    file(COPY "${FROM}/" DESTINATION "${INTO}")
  endif()
  return()
endif()

include_guard(GLOBAL)
include(ExternalProject)

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_tarnwick_cache_default "$ENV{XDG_CACHE_HOME}/tarnwick/bundled")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_tarnwick_cache_default "$ENV{HOME}/.cache/tarnwick/bundled")
else()
  set(_tarnwick_cache_default OFF)
endif()
set(TARNWICK_BUNDLED_CACHE "${_tarnwick_cache_default}" CACHE STRING
    "Folder of the cache of bundled libraries (cmake/bundled_cache.cmake); OFF: build them from nothing")
set(TARNWICK_BUNDLED_CACHE_DIR "${TARNWICK_BUNDLED_CACHE}")
if(DEFINED ENV{TARNWICK_BUNDLED_CACHE})
  set(TARNWICK_BUNDLED_CACHE_DIR "$ENV{TARNWICK_BUNDLED_CACHE}")
endif()
if(TARNWICK_BUNDLED_CACHE_DIR STREQUAL "" OR NOT TARNWICK_BUNDLED_CACHE_DIR OR TARNWICK_BUNDLED_CACHE_DIR MATCHES "^(off|Off|no|0)$")
  set(TARNWICK_BUNDLED_CACHE_DIR "")
  message(STATUS "Bundled libraries: no cache, each built from nothing")
endif()

get_filename_component(_tarnwick_top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_tarnwick_cache_script "${CMAKE_CURRENT_LIST_FILE}")

# What the libraries are compiled and archived with: the C compiler that
# builds them (the project's, the cross toolchain's, or cc and gcc, which
# CMake's and OpenSSL's builds take by default), and the archiver.
function(_tarnwick_toolchain_text out)
  set(compilers)
  if(CMAKE_C_COMPILER)
    list(APPEND compilers ${CMAKE_C_COMPILER})
  elseif(TARNWICK_CROSS_TRIPLET)
    find_program(TARNWICK_BUNDLED_CC NAMES ${TARNWICK_CROSS_TRIPLET}-gcc REQUIRED)
    list(APPEND compilers ${TARNWICK_BUNDLED_CC})
  else()
    if(DEFINED ENV{CC} AND NOT "$ENV{CC}" STREQUAL "")
      list(APPEND compilers $ENV{CC})
    endif()
    find_program(TARNWICK_HOST_CC NAMES cc REQUIRED)
    find_program(TARNWICK_HOST_GCC NAMES gcc REQUIRED)
    list(APPEND compilers ${TARNWICK_HOST_CC} ${TARNWICK_HOST_GCC})
  endif()
  set(text "cmake ${CMAKE_VERSION}\n")
  foreach(compiler IN LISTS compilers)
    get_filename_component(real "${compiler}" REALPATH)
    # The predefined macros name the compiler's version and target; those of
    # limits.h the C library's version.
    execute_process(COMMAND ${compiler} -E -dM -include limits.h -x c /dev/null
                    OUTPUT_VARIABLE macros COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "compiler ${compiler} (${real})\n${macros}")
  endforeach()
  if(CMAKE_AR)
    execute_process(COMMAND ${CMAKE_AR} --version OUTPUT_VARIABLE ar_version ERROR_QUIET)
    string(REGEX REPLACE "\n.*" "" ar_version "${ar_version}")
    string(APPEND text "ar ${CMAKE_AR}: ${ar_version}\n")
  endif()
  foreach(variable IN ITEMS CC CFLAGS CPPFLAGS LDFLAGS SOURCE_DATE_EPOCH)
    string(APPEND text "env ${variable}=$ENV{${variable}}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _tarnwick_prefix_of_key(<marker> <key> <prefix> <out>): <out> is TRUE when
# <marker> says <prefix> was made for <key>; otherwise <prefix>, made for
# another key or none, is removed, to be made again from nothing.
function(_tarnwick_prefix_of_key marker key prefix out)
  set(previous "")
  if(EXISTS ${marker})
    file(READ ${marker} previous)
  endif()
  if(previous STREQUAL key)
    set(${out} TRUE PARENT_SCOPE)
  else()
    file(REMOVE_RECURSE ${prefix})
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# tarnwick_bundled_cached(<target> SOURCE <name> PREFIX <dir> STAGE <dir>
#                         INTO <dir> [DEPENDS <targets>] [FOLDER <dir>]
#                         FILES <files> FLAGS <settings>)
# Looks the library up. <target> is its ExternalProject, with PREFIX its
# prefix and STAGE the install directory it must be given; INTO is where the
# build takes it from (STAGE, or a prefix shared with other libraries).
# SOURCE names its folder under TARNWICK_SOURCES_DIR; FILES are the CMake
# files that build it; FLAGS what they pass it; DEPENDS the bundled libraries
# it is built against; FOLDER a folder of this build that its installed files
# name (the key keeps it whole, so the entry serves builds in that folder
# only). Sets <target>_CACHED: on TRUE the entry is copied into
# INTO and <target> is a target that builds nothing; on FALSE the caller adds
# the ExternalProject, then calls tarnwick_bundled_store(<target>).
function(tarnwick_bundled_cached target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;PREFIX;STAGE;INTO;FOLDER" "DEPENDS;FILES;FLAGS")
  set_property(GLOBAL PROPERTY tarnwick_bundled_${target} "${arg_PREFIX};${arg_STAGE};${arg_INTO}")
  set(marker ${arg_PREFIX}/.tarnwick-bundled-key)
  if(NOT TARNWICK_BUNDLED_CACHE_DIR)
    # A prefix the cache filled or keyed is built again from nothing.
    if(EXISTS ${marker})
      file(REMOVE_RECURSE ${arg_PREFIX})
    endif()
    set(${target}_CACHED FALSE PARENT_SCOPE)
    return()
  endif()

  get_property(toolchain GLOBAL PROPERTY tarnwick_bundled_toolchain)
  if(NOT toolchain)
    _tarnwick_toolchain_text(toolchain)
    set_property(GLOBAL PROPERTY tarnwick_bundled_toolchain "${toolchain}")
  endif()
  file(READ ${TARNWICK_SOURCES_DIR}/${arg_SOURCE}/.debian-dsc dsc)
  set(text "library ${target}\nsource ${dsc}")
  foreach(file IN LISTS arg_FILES CMAKE_TOOLCHAIN_FILE)
    if(file)
      file(SHA256 ${file} sum)
      file(RELATIVE_PATH name ${_tarnwick_top} ${file})
      string(APPEND text "file ${name} ${sum}\n")
    endif()
  endforeach()
  foreach(dependency IN LISTS arg_DEPENDS)
    get_property(key GLOBAL PROPERTY tarnwick_bundled_key_${dependency})
    string(APPEND text "built against ${dependency} ${key}\n")
  endforeach()
  # The build's own folders stand for themselves: the builds are
  # path-independent.
  set(flags "${arg_FLAGS}")
  foreach(pair IN ITEMS "${CMAKE_BINARY_DIR}=<build>" "${TARNWICK_SOURCES_DIR}=<sources>" "${_tarnwick_top}=<top>")
    string(REGEX REPLACE "=<[a-z]+>$" "" path "${pair}")
    string(REGEX REPLACE "^.*=" "" name "${pair}")
    string(REPLACE "${path}" "${name}" flags "${flags}")
  endforeach()
  string(APPEND text "flags ${flags}\n")
  if(arg_FOLDER)
    string(APPEND text "folder ${arg_FOLDER}\n")
  endif()
  string(APPEND text "${toolchain}")
  string(SHA256 key "${text}")
  string(SUBSTRING ${key} 0 24 key)
  set_property(GLOBAL PROPERTY tarnwick_bundled_key_${target} ${key})
  set(entry ${TARNWICK_BUNDLED_CACHE_DIR}/${target}-${key})
  set_property(GLOBAL PROPERTY tarnwick_bundled_entry_${target} ${entry})

  _tarnwick_prefix_of_key(${marker} ${key} ${arg_PREFIX} kept)
  if(NOT kept)
    file(MAKE_DIRECTORY ${arg_PREFIX})
    file(WRITE ${marker} ${key})
  endif()
  file(WRITE ${marker}.txt "${text}")

  if(IS_DIRECTORY ${entry})
    message(STATUS "Bundled ${arg_SOURCE}: from the cache, ${entry}")
    file(COPY ${entry}/ DESTINATION ${arg_INTO} PATTERN .tarnwick-key.txt EXCLUDE)
    add_custom_target(${target})
    set(${target}_CACHED TRUE PARENT_SCOPE)
  else()
    message(STATUS "Bundled ${arg_SOURCE}: not in the cache, built and stored as ${entry}")
    set(${target}_CACHED FALSE PARENT_SCOPE)
  endif()
endfunction()

# tarnwick_bundled_store(<target>): after the ExternalProject <target> has
# installed into its stage, stores the stage in the cache and copies it where
# the build takes it from.
function(tarnwick_bundled_store target)
  get_property(dirs GLOBAL PROPERTY tarnwick_bundled_${target})
  list(GET dirs 1 stage)
  list(GET dirs 2 into)
  list(GET dirs 0 prefix)
  set(entry "")
  if(TARNWICK_BUNDLED_CACHE_DIR)
    get_property(entry GLOBAL PROPERTY tarnwick_bundled_entry_${target})
  endif()
  if(NOT entry AND into STREQUAL stage)
    return()
  endif()
  ExternalProject_Add_Step(${target} store
    COMMAND ${CMAKE_COMMAND} -DFROM=${stage} -DTO=${entry} -DINTO=${into}
            -DKEY_FILE=${prefix}/.tarnwick-bundled-key.txt -P ${_tarnwick_cache_script}
    DEPENDEES install)
endfunction()
