# Run by CTest after the discovered tests of the logging programs have been added.
foreach(_test IN LISTS pellix-test-logging_TESTS pellix-test-logging-setup_TESTS)
  if(_test MATCHES "^Concurrency")
    set_tests_properties("${_test}" PROPERTIES LABELS "unit;concurrency")
  endif()
endforeach()
