quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalSealTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalMessagesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalQRTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalCodeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserQRTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalReturnTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScannerAcceptsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalAddressTest.cpp
  LIBS vellicor_local vellicor_local_scanner quillon_test_drivers
  LABELS local
)

quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalChannelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalServerTest.cpp
  LIBS vellicor_local quillon_test_drivers
  LABELS local
  TIMEOUT 180
)
