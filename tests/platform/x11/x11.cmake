# The X11 layer against a real desktop: Xvfb and openbox started by the test itself, windows
# owned by the X11 test client.
quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X11Fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XcbConnectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowCatalogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowCaptureTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11InputTest.cpp
  LIBS quillon_x11 quillon_x11_input quillon_x264 quillon_test_x11 quillon_test_media
  LABELS x11
)

# The X11 input layer's logic without a display: typing through spare keycodes, the XTEST
# actions of the host's events, process launches.
quillon_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/X11CharacterTyperTest.cpp
  LIBS quillon_x11_input
)

# The window stream's pace, without a display.
quillon_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/X11WindowStreamPacerTest.cpp
  LIBS quillon_x11
)
