# The scripted desktop and manual clock that tests of remote input, and of its callers, use.
add_library(quillon_test_input STATIC
  ${CMAKE_CURRENT_LIST_DIR}/input/FakeHostInputSelectionSystem.cpp
)
target_include_directories(quillon_test_input PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillon_test_input PUBLIC quillon_host_input quillon_runtime)
