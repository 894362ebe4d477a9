quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TeamLinksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamRecordsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamCryptoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamKnownAnswerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamKeysTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamTransportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamDataKeysTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamRecoveryKeyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamEnrolmentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamMembershipTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamRecoveryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamEndToEndTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamCancellationTest.cpp
  LIBS vellicor_team quillon_http quillon_fake_team quillon_fake_registry
  LABELS team
)
