quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostL10nTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostFailureTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowCatalogTest.cpp
  LIBS quillon_host_core
  LABELS unit
)
