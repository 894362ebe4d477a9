quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostPermissionsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPermissionLifecycleTest.cpp
  LIBS quillon_host_permissions quillon_test_shell quillon_test_drivers
  LABELS shell
)
