# What every part of the host shares: the host's error value and message scheme, and the
# geometry and window records that input and media both speak.
quillon_library(quillon_host_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostL10n.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowCatalog.cpp
  PUBLIC_LIBS
    quillon_runtime
)
