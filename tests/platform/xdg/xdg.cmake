quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XdgOpenBrowserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopEntryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchemeCallbackTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstanceLockTest.cpp
  LIBS quillon_xdg quillon_signin_support quillon_test_drivers
  LABELS xdg
)

quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XdgAutostartItemTest.cpp
  LIBS quillon_xdg_shell
  LABELS xdg
)
