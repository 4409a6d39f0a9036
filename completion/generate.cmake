# cmake -DRATES=tool -DIN=quolan.bash.in -DOUT=file -P generate.cmake
execute_process(COMMAND ${RATES} OUTPUT_VARIABLE rates RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR rates STREQUAL "")
  message(FATAL_ERROR "${RATES} gave no rates (${rc})")
endif()
string(STRIP "${rates}" rates)
string(REPLACE "\n" " " QUOLAN_RATES "${rates}")
configure_file(${IN} ${OUT} @ONLY)
