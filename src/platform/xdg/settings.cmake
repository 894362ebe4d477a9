# The desktop's settings application, for the permission guide's settings buttons.
quillon_library(quillon_xdg_settings
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DesktopSettings.cpp
  PUBLIC_LIBS
    quillon_runtime
)
