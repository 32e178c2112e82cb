# tarnwick_source_date(<var> <source dir>): the time, in seconds since 1970,
# that a build of a fetched Debian source writes where a library records its
# build date: SOURCE_DATE_EPOCH when set, otherwise the date of the source's
# latest debian/changelog entry, so that two builds of one source agree.
function(tarnwick_source_date var source)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${var} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  find_program(TARNWICK_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
  execute_process(COMMAND ${TARNWICK_PARSECHANGELOG} -l ${source}/debian/changelog -STimestamp
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${var} ${date} PARENT_SCOPE)
endfunction()
