quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/records/HostSessionEndTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/records/HostRearmBackoffTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/records/HostRecoveryWireTest.cpp
  LIBS quillon_host_records
)
