# The scripted desktop that tests of remote input, and of its callers, use.
include_guard(GLOBAL)
quillon_test_library(quillon_test_input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input/FakeDesktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/FakeEventPoster.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/FakeWindowQueries.cpp
  PUBLIC_LIBS
    quillon_host_input quillon_runtime
)
