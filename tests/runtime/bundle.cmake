quillon_test(runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bundle/BundleTest.cpp
  LIBS quillon_runtime
  LABELS unit
)
