# Reads the dynamic symbol table of the wrapper library and expects exactly the nine exports.
# Usage: cmake -DNM=<nm> -DLIBRARY=<path> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" rows "${table}")
set(names "")
foreach(row ${rows})
  if(row MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    # The version-script node the linker adds is not a symbol of ours.
    if(NOT name MATCHES "^[A-Z_]+$")
      list(APPEND names ${name})
    endif()
  endif()
endforeach()
list(SORT names)
set(expected closePellix getAppPath getAppPathLen getProcessId initializePellix isAppInstalled
    isAppRunning launchApp sendMessage)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exactly the nine exports: ${names}")
