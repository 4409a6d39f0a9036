# The kit's tables written into a text file (the completion, the man page):
# cmake -DRATES=tool -DPORTWORDS=tool -DIN=file.in -DOUT=file [-DVAR=value...]
#       -P generate.cmake
# fills in @QUOLAN_RATES@ (every rate), @QUOLAN_OFFERED_RATES@ (the options
# editor's, with commas), @QUOLAN_MIN_RATE@ and @QUOLAN_MAX_RATE@,
# @QUOLAN_PORTWORDS@ (the port words offered as they are) and
# @QUOLAN_DEVICEWORDS@ (a case pattern for every kind of port), with every
# variable given on the command line.

# The lines a tool prints, as a list in `var`.
function(toollines var tool)
  execute_process(COMMAND ${tool} ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR out STREQUAL "")
    message(FATAL_ERROR "${tool} ${ARGN} gave nothing (${rc})")
  endif()
  string(STRIP "${out}" out)
  string(REPLACE "\n" ";" out "${out}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

toollines(rates ${RATES})
list(JOIN rates " " QUOLAN_RATES)
toollines(rates ${RATES} offered)
list(JOIN rates ", " QUOLAN_OFFERED_RATES)
toollines(rates ${RATES} bounds)
list(GET rates 0 QUOLAN_MIN_RATE)
list(GET rates 1 QUOLAN_MAX_RATE)

toollines(words ${PORTWORDS})
set(standing "")
set(patterns "")
foreach(row IN LISTS words)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 word)
  list(GET row 1 match)
  list(GET row 2 offer)
  if(match STREQUAL "whole")
    list(APPEND patterns "${word}")
  elseif(match STREQUAL "prefix")
    list(APPEND patterns "${word}*")
  else()
    list(APPEND patterns "*${word}*")
  endif()
  if(offer STREQUAL "offered")
    list(APPEND standing "${word}")
  endif()
endforeach()
list(JOIN standing " " QUOLAN_PORTWORDS)
list(JOIN patterns " | " QUOLAN_DEVICEWORDS)

configure_file(${IN} ${OUT} @ONLY)
