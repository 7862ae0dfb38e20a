# Looks for the build tree's library path (LIBRARY) among the strings of the
# program file (PROGRAM). A development build (DEVELOPMENT true) may fall
# back to the build tree and must hold the path; any other build looks only
# next to its executable and must not hold it.
file(STRINGS ${PROGRAM} strings REGEX "libTarnbridge")
set(held FALSE)
foreach(s IN LISTS strings)
  string(FIND "${s}" "${LIBRARY}" at)
  if(NOT at EQUAL -1)
    set(held TRUE)
  endif()
endforeach()
if(DEVELOPMENT AND NOT held)
  message(FATAL_ERROR "the development build of ${PROGRAM} does not fall back to ${LIBRARY}")
elseif(NOT DEVELOPMENT AND held)
  message(FATAL_ERROR "${PROGRAM} holds the build tree's path ${LIBRARY}; only a development build may")
endif()
if(held)
  message(STATUS "development build: falls back to ${LIBRARY}")
else()
  message(STATUS "looks for the library next to its executable only")
endif()
