# pellix_label_discovered_tests(<program>... LABELS <label>... [MATCHING <regex>]
#                               [ENVIRONMENT <name=value>...])
#
# Sets LABELS (and ENVIRONMENT) on the tests that gtest_discover_tests found in the programs, all
# of them or those whose names match the regex. Their names are known only once CTest has listed
# each program (at test time), and a list cannot pass through gtest_discover_tests' PROPERTIES, so
# this writes a script that CTest runs after those lists have been read: call it after the
# gtest_discover_tests of the programs (in this folder or a parent folder).
function(pellix_label_discovered_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "MATCHING" "LABELS;ENVIRONMENT")
  set(programs ${arg_UNPARSED_ARGUMENTS})
  if(NOT programs OR NOT arg_LABELS)
    message(FATAL_ERROR "pellix_label_discovered_tests: needs programs and LABELS")
  endif()
  set(properties "LABELS [==[${arg_LABELS}]==]")
  if(arg_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  set(lists "")
  foreach(program IN LISTS programs)
    string(APPEND lists " ${program}_TESTS")
  endforeach()
  if(DEFINED arg_MATCHING)
    set(body "  if(_test MATCHES [==[${arg_MATCHING}]==])\n    set_tests_properties(\"\${_test}\" PROPERTIES ${properties})\n  endif()\n")
  else()
    set(body "  set_tests_properties(\"\${_test}\" PROPERTIES ${properties})\n")
  endif()
  list(GET programs 0 first)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${first}_labels.cmake)
  file(CONFIGURE OUTPUT ${script} CONTENT
       "foreach(_test IN LISTS${lists})\n${body}endforeach()\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
