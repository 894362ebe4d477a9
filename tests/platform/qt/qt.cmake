quillon_test(qt_executor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtExecutorTest.cpp
  LIBS quillon_qt_executor
)
