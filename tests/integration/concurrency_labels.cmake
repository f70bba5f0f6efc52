# Run by CTest after the discovered tests of pellix-test-integration have been added.
foreach(_test IN LISTS pellix-test-integration_TESTS)
  set_tests_properties("${_test}" PROPERTIES
    LABELS "integration;concurrency"
    ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endforeach()
