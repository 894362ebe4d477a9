# The X11 layer: one shared xcb connection with its RAII helpers, the window catalog's listing
# over EWMH and the window facts the input layer (input.cmake) reads as well, and window
# streams over XComposite, XDamage and MIT-SHM.
quillon_library(quillon_x11
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XcbConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XcbErrorTrap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShmSegment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowLayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11ClientWindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowListing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowPixmap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowStreamSource.cpp
  PUBLIC_LIBS
    quillon_host_capture
    quillon_runtime
    PkgConfig::XCB
  PRIVATE_LIBS
    ICU::uc
)

# The screen and input permissions of an X11 session.
quillon_library(quillon_x11_permissions
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X11PermissionSystem.cpp
  PUBLIC_LIBS
    quillon_host_permissions
    quillon_runtime
  PRIVATE_LIBS
    quillon_x11
    quillon_host_core
    PkgConfig::XCB
  ASYNC
)
