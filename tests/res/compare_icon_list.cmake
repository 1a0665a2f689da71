# Fails unless `icotool -l ICON` prints exactly the lines of EXPECTED.
execute_process(COMMAND ${ICOTOOL} -l ${ICON} OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "icotool -l ${ICON} failed: ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT listed STREQUAL expected)
  message(FATAL_ERROR "icotool -l ${ICON} lists:\n${listed}\nexpected:\n${expected}")
endif()
