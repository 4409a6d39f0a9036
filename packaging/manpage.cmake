# cmake -DRATES=tool -DIN=quolan.1.in -DOUT=file -DPROJECT_VERSION=v -DQUOLAN_HELPDIR=dir
#       -P manpage.cmake
foreach(form offered bounds)
  execute_process(COMMAND ${RATES} ${form} OUTPUT_VARIABLE rates RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR rates STREQUAL "")
    message(FATAL_ERROR "${RATES} ${form} gave no rates (${rc})")
  endif()
  string(STRIP "${rates}" rates)
  string(REPLACE "\n" ";" rates_${form} "${rates}")
endforeach()
list(JOIN rates_offered ", " QUOLAN_OFFERED_RATES)
list(GET rates_bounds 0 QUOLAN_MIN_RATE)
list(GET rates_bounds 1 QUOLAN_MAX_RATE)
configure_file(${IN} ${OUT} @ONLY)
