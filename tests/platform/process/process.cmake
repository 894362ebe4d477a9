quillon_test(quillon_process_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChildProcessTest.cpp
  LIBS quillon_process
)
