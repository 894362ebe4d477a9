quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RequestBookTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormSettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormIssuingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormPairingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormReplyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormPeerChecksTest.cpp
  LIBS vellicor_form quillon_signin_support quillon_http quillon_fake_registry quillon_test_drivers
  LABELS form
  TIMEOUT 180
)
