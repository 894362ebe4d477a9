# The host's side of sign-in and pairing as the session controller and the join screen see it:
# the login service and join request interfaces, the join model and the login messages. The
# implementations over the pairing coordinator live in a library of their own.
quillon_library(quillon_host_login
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostJoinModel.cpp
  PUBLIC_LIBS
    quillon_host_core
    quillon_runtime
    vellicor_keys
  ASYNC
)
