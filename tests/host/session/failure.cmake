quillon_test(host_failure_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/failure/HostL10nTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/failure/HostFailureTest.cpp
  LIBS quillon_host_failure
  LABELS unit
)
