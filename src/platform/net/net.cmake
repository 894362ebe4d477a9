# Linux network facts for pairing: the interface list and the default-route probe.
quillon_library(quillon_net
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinuxInterfaces.cpp
  PUBLIC_LIBS
    vellicor_local
)
