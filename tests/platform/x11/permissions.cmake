# The X11 permission checks against a real desktop, one without a window manager, and none.
quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X11PermissionSystemTest.cpp
  LIBS quillon_x11_permissions quillon_xdg_settings quillon_host_core quillon_test_x11 quillon_test_drivers
  LABELS x11
)
