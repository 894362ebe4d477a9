quillon_test(runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AsyncPrimitivesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CleanupTest.cpp
  LIBS quillon_runtime quillon_test_drivers
)
