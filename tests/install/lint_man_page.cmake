# groff -man -ww -z prints nothing for a clean page; any output is a warning.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff reports on ${PAGE} (status ${status}):\n${out}${err}")
endif()
# It renders for a terminal, with its sections.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=78n ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${err}" STREQUAL "")
  message(FATAL_ERROR "groff cannot render ${PAGE}:\n${err}")
endif()
foreach(section "EXIT STATUS" "MEMORY CLASSES" "EXAMPLES")
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "the rendered page lacks ${section}:\n${page}")
  endif()
endforeach()
# Nothing wider than a terminal of 80 columns.
string(REPLACE "\n" ";" lines "${page}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" width)
  if(width GREATER 80)
    message(FATAL_ERROR "line wider than 80 columns: ${line}")
  endif()
endforeach()
