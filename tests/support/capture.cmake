# Fakes of the window catalog's and the window capture's platform seams: a scripted desktop
# (window list and accessibility windows) and a window stream the test plays the platform of.
include_guard(GLOBAL)
quillon_test_library(quillon_test_capture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media/FakeWindowDesktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/FakeWindowStream.cpp
  PUBLIC_LIBS
    quillon_host_capture quillon_runtime
)
