quillon_library(quillon_host_failure
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostL10n.cpp
  PUBLIC_LIBS
    quillon_runtime
)
