quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginMessageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostJoinModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginConstantsTest.cpp
  LIBS quillon_host_login quillon_test_login quillon_test_drivers
  LABELS login
)

quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LibraryHostLoginTest.cpp
  LIBS quillon_host_login_library quillon_fake_registry quillon_signin_support quillon_http quillon_test_drivers
  LABELS login
  TIMEOUT 180
)
