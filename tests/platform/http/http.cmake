quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CurlHttpSessionTest.cpp
  LIBS quillon_http quillon_test_httplib quillon_test_drivers
  LABELS http
)
