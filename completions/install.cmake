# Installs the completion files into the folders each shell searches under
# the prefix in use (CMAKE_INSTALL_PREFIX as the install step has it: the
# package's /usr under cpack, the --prefix of cmake --install). Included by
# the install step, with the tarnwick_* folders that CMakeLists.txt found.

string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(kind usr)
else()
  set(kind other)
endif()
foreach(shell IN ITEMS bash zsh fish)
  set(dir "${tarnwick_${kind}_${shell}}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${prefix}/${dir}")
  endif()
  set(${shell}_dir "${dir}")
endforeach()
if(prefix STREQUAL tarnwick_configured_prefix AND tarnwick_configured_fish)
  set(fish_dir "${tarnwick_configured_fish}")
endif()

# The form of file(INSTALL) that install(FILES) itself writes: DESTDIR and
# the install manifest are taken care of.
get_filename_component(source "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
file(INSTALL DESTINATION "${bash_dir}" TYPE FILE RENAME tarnwick FILES "${source}/tarnwick.bash")
file(INSTALL DESTINATION "${zsh_dir}" TYPE FILE FILES "${source}/_tarnwick")
file(INSTALL DESTINATION "${fish_dir}" TYPE FILE FILES "${source}/tarnwick.fish")
