quillon_test(local_seal_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalSealTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalMessagesTest.cpp
  LIBS vellicor_local
  LABELS local
)

quillon_test(local_text_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalQRTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalCodeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserQRTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalReturnTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScannerAcceptsTest.cpp
  LIBS vellicor_local vellicor_local_scanner
  LABELS local
)

quillon_test(local_address_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalAddressTest.cpp
  LIBS vellicor_local
  LABELS local
)

quillon_test(local_channel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalChannelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalServerTest.cpp
  LIBS vellicor_local
  LABELS local
  TIMEOUT 180
)
