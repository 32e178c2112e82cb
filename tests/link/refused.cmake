# Builds TARGET (its program FILE) in the build folder BUILD; passes only when
# its link fails with a message holding WORDS (the guard's reason), not for
# another reason. A program left by an earlier link that went through is
# removed first, so that the link is tried every time.
file(REMOVE ${FILE})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "${TARGET} linked: the static link let it through")
endif()
string(FIND "${out}" "${WORDS}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not for \"${WORDS}\":\n${out}")
endif()
message(STATUS "${TARGET} refused: ${WORDS}")
