quillon_test(quillon_http_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CurlHttpSessionTest.cpp
  LIBS quillon_http quillon_test_httplib
  LABELS http
)
