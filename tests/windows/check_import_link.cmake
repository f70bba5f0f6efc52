# cmake -DCXX=<mingw g++> -DDLLTOOL=<llvm-dlltool> -DBRIDGE=<bridge obj> -DIMPORT_DIR=<dir of the
#       .def files> -DWORK=<scratch dir> -DDROP=<decorated name> -P check_import_link.cmake
# The bridge links against import libraries made from the broker DLLs' export tables; made from
# a table that lacks one name the bridge uses, the link fails and names it.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(import_lib name drop out)
  file(STRINGS ${IMPORT_DIR}/${name}.def _lines)
  set(_def "")
  set(_dropped OFF)
  foreach(line IN LISTS _lines)
    string(STRIP "${line}" _symbol)
    if(_symbol STREQUAL "${drop}")
      set(_dropped ON)
    else()
      string(APPEND _def "${line}\n")
    endif()
  endforeach()
  file(WRITE ${WORK}/${name}.def "${_def}")
  execute_process(COMMAND ${DLLTOOL} -m i386 -d ${WORK}/${name}.def -l ${WORK}/lib${name}.a
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${DLLTOOL} failed on ${name}.def")
  endif()
  set(${out} ${_dropped} PARENT_SCOPE)
endfunction()

function(link_bridge out_rc out_text)
  execute_process(COMMAND ${CXX} -shared -o ${WORK}/bridge-test.dll ${BRIDGE} ${WORK}/libPellixMessage5.a
                          ${WORK}/libPellixControl.a -Wl,--exclude-all-symbols
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_rc} ${_rc} PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

# Every name present: the bridge links.
import_lib(PellixMessage5 "" _unused)
import_lib(PellixControl "" _unused)
link_bridge(_rc _text)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the bridge does not link against the full import libraries:\n${_text}")
endif()

# One name missing: the link fails and names it.
import_lib(PellixMessage5 "${DROP}" _dropped)
if(NOT _dropped)
  message(FATAL_ERROR "${DROP} is not in PellixMessage5.def")
endif()
link_bridge(_rc _text)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the bridge linked although ${DROP} is not exported")
endif()
string(FIND "${_text}" "undefined reference to `_imp_${DROP}'" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "the link failed without naming ${DROP}:\n${_text}")
endif()
message(STATUS "a missing ${DROP} fails the link by name")
