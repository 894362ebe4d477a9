quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginItemTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionPrefillTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SetupGuideResourceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPresentationAnchorTest.cpp
  LIBS quillon_host_shell
  LABELS shell
)
