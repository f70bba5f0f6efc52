# Runs pellix-abi-check.
#   -DFORMS=<bridge source>: the forms it tries are those the bridge's table lists.
#   -DFOLDER=<dir> -DEXPECT_WRONG=<n> [-DEXPECT_ROWS=<regex;...>] [-DEXPECT_RC=<status>]
#   [-DLIVE=--live;--probe;<exe>]: its table on that folder has n wrong rows, each regex matches
#   a row, and it exits with EXPECT_RC (default: 0 exactly when n is 0, else 1).
#   -DUNREADABLE=<scratch dir> -DFOLDER=<dir>: where nothing can be checked (the DLLs of FOLDER cut
#   short, no llvm tools), it exits 2 and says why, never 1 as for a wrong row.
# Always: -DPYTHON -DCHECK -DNM -DOBJDUMP -DUNDNAME.
cmake_minimum_required(VERSION 3.25)
set(ENV{PELLIX_LLVM_OBJDUMP} ${OBJDUMP})
set(ENV{PELLIX_LLVM_UNDNAME} ${UNDNAME})

if(UNREADABLE)
  file(REMOVE_RECURSE ${UNREADABLE})
  file(MAKE_DIRECTORY ${UNREADABLE}/short ${UNREADABLE}/cut)
  # short: two bytes of a DOS header; cut: the DLLs of FOLDER ending inside their PE headers.
  foreach(dll PellixMessage5.dll PellixControl.dll)
    file(WRITE ${UNREADABLE}/short/${dll} "MZ")
    execute_process(COMMAND ${PYTHON} -c "import sys; d = open(sys.argv[1], 'rb').read(); open(sys.argv[2], 'wb').write(d[:0x100])"
                            ${FOLDER}/${dll} ${UNREADABLE}/cut/${dll} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "cannot cut ${FOLDER}/${dll}")
    endif()
  endforeach()
  # The interpreter itself, which needs no PATH (PYTHON may be a launcher that does).
  execute_process(COMMAND ${PYTHON} -c "import sys; print(sys.executable, end='')"
                  OUTPUT_VARIABLE _interpreter RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${PYTHON} does not run")
  endif()
  # case: folder | what the environment lacks (tools: no llvm tool on PATH) | what stderr says
  set(_cases
    "short|nothing|cannot read .*PellixMessage5.dll: truncated"
    "cut|nothing|cannot read .*PellixMessage5.dll: truncated"
    "short|tools|none of llvm-objdump")
  foreach(case IN LISTS _cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 _folder)
    list(GET case 1 _lacking)
    list(GET case 2 _message)
    if(_lacking STREQUAL "tools")
      set(_env ${CMAKE_COMMAND} -E env --unset=PELLIX_LLVM_OBJDUMP --unset=PELLIX_LLVM_UNDNAME PATH=${UNREADABLE})
    else()
      set(_env "")
    endif()
    execute_process(COMMAND ${_env} ${_interpreter} ${CHECK} ${UNREADABLE}/${_folder}
                    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 2)
      message(FATAL_ERROR "${_folder}, lacking ${_lacking}: exited with ${_rc}, expected 2\n${_out}${_err}")
    endif()
    if(NOT _err MATCHES "${_message}")
      message(FATAL_ERROR "${_folder}, lacking ${_lacking}: no '${_message}' in\n${_err}")
    endif()
  endforeach()
  message(STATUS "nothing to check: exit status 2 and the reason")
  return()
endif()

if(FORMS)
  # The check's table of forms is the bridge's: the same decorated names, in the same order.
  execute_process(COMMAND ${PYTHON} ${CHECK} --list-forms OUTPUT_VARIABLE _listed RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "pellix-abi-check --list-forms failed")
  endif()
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/bridge_forms.py ${FORMS}
                  OUTPUT_VARIABLE _bridge RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _bridge STREQUAL "")
    message(FATAL_ERROR "cannot read the forms of ${FORMS}")
  endif()
  if(NOT _listed STREQUAL _bridge)
    message(FATAL_ERROR "pellix-abi-check tries other forms than the bridge.\ncheck:\n${_listed}\nbridge:\n${_bridge}")
  endif()
  message(STATUS "the check tries the bridge's forms")
  return()
endif()

execute_process(COMMAND ${PYTHON} ${CHECK} ${LIVE} ${FOLDER} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
message("${_out}${_err}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_wrong 0)
foreach(line IN LISTS _lines)
  if(line MATCHES " WRONG$")
    math(EXPR _wrong "${_wrong} + 1")
  endif()
endforeach()
if(NOT _wrong EQUAL EXPECT_WRONG)
  message(FATAL_ERROR "${_wrong} wrong rows, expected ${EXPECT_WRONG}")
endif()
if(DEFINED EXPECT_RC)
  set(_want_rc ${EXPECT_RC})
elseif(EXPECT_WRONG EQUAL 0)
  set(_want_rc 0)
else()
  set(_want_rc 1)
endif()
if(NOT _rc EQUAL _want_rc)
  message(FATAL_ERROR "pellix-abi-check exited with ${_rc}, expected ${_want_rc}")
endif()
foreach(row IN LISTS EXPECT_ROWS)
  set(_found OFF)
  foreach(line IN LISTS _lines)
    if(line MATCHES "${row}")
      set(_found ON)
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "no row matches '${row}'")
  endif()
endforeach()
