# Fakes of the window catalog's and the window capture's platform seams: a scripted desktop
# (window list and accessibility windows) and a window stream the test plays the platform of.
add_library(quillon_test_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/media/FakeWindowDesktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media/FakeWindowStream.cpp
)
target_include_directories(quillon_test_capture PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillon_test_capture PUBLIC quillon_host_capture quillon_runtime)
