# The scripted desktop and manual clock that tests of remote input, and of its callers, use.
quillon_test_library(quillon_test_input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input/FakeHostInputSelectionSystem.cpp
  PUBLIC_LIBS
    quillon_host_input quillon_runtime
)
