# The desktop's side of sign-in: the system browser through xdg-open, the desktop entry that
# registers our URL schemes, and the local socket through which a second invocation hands a
# callback address to the running instance.
quillon_library(quillon_xdg
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XdgOpenBrowser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstanceLock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchemeCallbackServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchemeCallbackClient.cpp
  PUBLIC_LIBS
    vellicor_signin
    quillon_runtime
  PRIVATE_LIBS
    Boost::url
  ASYNC
)
