quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChildProcessTest.cpp
  LIBS quillon_process
)
