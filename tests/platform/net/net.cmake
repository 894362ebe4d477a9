quillon_test(net_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinuxInterfacesTest.cpp
  LIBS quillon_net
  LABELS net
)
