# The product's binary names no test seam: cmake -DPROGRAM=<binary> -P none.cmake
file(STRINGS ${PROGRAM} seams REGEX "QUOLAN_TEST_")
if(seams)
  message(FATAL_ERROR "${PROGRAM} holds test seams: ${seams}")
endif()
