# Run by CTest after the discovered tests of pellix-test-session-bus have been added.
foreach(_test IN LISTS pellix-test-session-bus_TESTS)
  set_tests_properties("${_test}" PROPERTIES
    LABELS "integration;concurrency"
    ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endforeach()
