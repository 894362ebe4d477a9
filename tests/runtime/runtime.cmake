quillon_test(runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TaskTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OneShotTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExecutorsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PollUntilTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObservableTest.cpp
  LIBS quillon_runtime quillon_test_drivers
)
