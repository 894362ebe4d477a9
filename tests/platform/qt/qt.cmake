# Its own program: the cases share one QCoreApplication, and Qt wants position-independent
# code, which the shared precompiled headers are not.
quillon_test(platform_qt_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtExecutorTest.cpp
  LIBS quillon_qt_executor
  NO_PCH
)
