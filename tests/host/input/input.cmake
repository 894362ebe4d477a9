quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/InputRejectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostInputChecksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostInputCommandsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostInputSelectTest.cpp
  LIBS quillon_host_input quillon_test_input quillon_test_drivers
)
