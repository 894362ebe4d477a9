# The login service over the package's pairing coordinator, registry client and device keys, and
# the built-in login stack over the system's secret store. Kept apart from quillon_host_login so
# that the interfaces, the join model and the messages build without the coordinator.
quillon_library(quillon_host_login_library
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginRules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LibraryHostLogin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LibraryJoinRequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginStack.cpp
  PUBLIC_LIBS
    quillon_host_login
    vellicor_form
    vellicor_keys
  ASYNC
)
