# Run by CTest after the discovered WindowsFileLog tests have been added: they take the log
# mutex's lock and the registry's, as one list.
foreach(_test IN LISTS pellix_windows_log_tests)
  set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK "pellix_log_mutex;wine_hkcu")
endforeach()
