# A scriptable permission system for the tests of the permission state and of the panel.
include_guard(GLOBAL)
quillon_test_library(quillon_test_shell
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shell/FakePermissionSystem.cpp
  PUBLIC_LIBS
    quillon_host_permissions quillon_runtime
)
