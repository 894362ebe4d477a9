# The desktop's side of the application shell: launch at login through an XDG autostart entry,
# and the user defaults in a small settings file under the user's configuration folder.
quillon_library(quillon_xdg_shell
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AtomicFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgBaseDirectory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgAutostartItem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgUserDefaults.cpp
  PUBLIC_LIBS
    quillon_host_shell
    quillon_runtime
  PRIVATE_LIBS
    quillon_xdg
)
