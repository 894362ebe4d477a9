# Remote input's desktop on X11: stacking, the window tree and input focus, window manager
# requests, and XTEST posting with keys found through the server's keymap (xkbcommon-x11).
quillon_library(quillon_x11_input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowStack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowQueries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11WindowActivation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11FocusPublication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XTestDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11CharacterTyper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11KeyMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11InputAction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11InputQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11EventPoster.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11InputSystem.cpp
  PUBLIC_LIBS
    quillon_x11
    quillon_host_input
    quillon_runtime
    PkgConfig::XCB
  PRIVATE_LIBS
    PkgConfig::XKBCOMMON
    ICU::uc
)
