# The permission state the panel shows and the lifecycle that starts and stops the session
# controller's work with it; the operating system stays behind HostPermissionSystem.
quillon_library(quillon_host_permissions
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostPermissions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPermissionLifecycle.cpp
  PUBLIC_LIBS
    quillon_runtime
  PRIVATE_LIBS
    quillon_host_core
  ASYNC
)
