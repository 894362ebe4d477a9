# The host's side of sign-in and pairing as the session controller and the join screen see it:
# the login service and join request interfaces, the join model and the login messages. The
# implementations over the pairing coordinator live in a library of their own.
quillon_library(quillon_host_login
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostJoinModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginConstants.cpp
  PUBLIC_LIBS
    quillon_host_core
    quillon_runtime
    vellicor_keys
  PRIVATE_LIBS
    Boost::url
  ASYNC
)

# Where the account connection lives (README, "Account service"). Only the constants' source
# sees them, so changing one rebuilds one file.
set(QUILLON_ACCOUNT_HOST "api.brenvik.dev" CACHE STRING "Host name of the account service")
set(QUILLON_WEB_HOST "vellicor.brenvik.dev" CACHE STRING "Host name of the package web service (Apple return page)")
set(QUILLON_GOOGLE_CLIENT_ID "" CACHE STRING "The host's Google OAuth client id (empty: Google sign-in is unavailable)")
set(quillon_login_definitions
  "QUILLON_ACCOUNT_HOST=\"${QUILLON_ACCOUNT_HOST}\""
  "QUILLON_WEB_HOST=\"${QUILLON_WEB_HOST}\""
  "QUILLON_GOOGLE_CLIENT_ID=\"${QUILLON_GOOGLE_CLIENT_ID}\"")
foreach(quillon_index 1 2 3)
  set(QUILLON_GOOGLE_FURTHER_CLIENT_ID_${quillon_index} "" CACHE STRING
    "Another Google OAuth client id whose identity tokens the host accepts (empty: none)")
  list(APPEND quillon_login_definitions
    "QUILLON_GOOGLE_FURTHER_CLIENT_ID_${quillon_index}=\"${QUILLON_GOOGLE_FURTHER_CLIENT_ID_${quillon_index}}\"")
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/HostLoginConstants.cpp PROPERTIES
  COMPILE_DEFINITIONS "${quillon_login_definitions}")
