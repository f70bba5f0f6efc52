# Run by CTest after the discovered tests of pellix-test-filelog have been added.
foreach(_test IN LISTS pellix-test-filelog_TESTS)
  if(_test MATCHES "^Concurrency")
    set_tests_properties("${_test}" PROPERTIES LABELS "unit;concurrency")
  endif()
endforeach()
