# Loopback UDP sockets for the media senders (the DatagramNetwork seam of host/media).
quillon_library(quillon_udp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/UdpDatagramNetwork.cpp
  PUBLIC_LIBS
    quillon_host_media
)
