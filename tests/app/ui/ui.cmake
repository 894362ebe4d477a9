# The panel's screens on Qt's offscreen platform. Its own program: the cases share one
# QApplication, and Qt wants position-independent code, which the shared precompiled headers
# are not.
quillon_test(app_ui_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JoinViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PermissionGuideViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPanelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostAppDelegateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiLeakSuppressions.cpp
  LIBS quillon_app_ui quillon_qt_executor quillon_test_login quillon_test_shell quillon_host_shell vellicor_keys
  LABELS ui
  NO_PCH
)
target_compile_definitions(app_ui_tests PRIVATE QUILLON_ZBARIMG="${ZBARIMG}")
# The screenshots read the build's own catalogs.
add_dependencies(app_ui_tests quillon_resources)

# The main screens as a real window on an X desktop, grabbed from the X server.
quillon_test(app_ui_screenshot_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PanelScreenshotTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiXcbLeakSuppressions.cpp
  LIBS quillon_app_ui quillon_qt_executor quillon_test_login quillon_test_shell quillon_test_x11 vellicor_keys
  LABELS ui x11
  NO_PCH
)
add_dependencies(app_ui_screenshot_tests quillon_resources)

# The panel window on an X desktop the size of a small laptop's screen: its place, its size and
# its coming back from the window manager.
quillon_test(app_ui_window_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PanelWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiXcbLeakSuppressions.cpp
  LIBS quillon_app_ui quillon_qt_executor quillon_test_login quillon_test_shell quillon_test_x11 vellicor_keys
       PkgConfig::XCB
  LABELS ui x11
  NO_PCH
)
