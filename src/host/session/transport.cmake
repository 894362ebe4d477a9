# The transport helper link over the process seam (HelperLauncher), which src/platform/process
# implements.
quillon_library(quillon_host_transport
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TransportSession.cpp
  PUBLIC_LIBS
    quillon_runtime
    quillon_host_core
    quillon_host_wire
    nlohmann_json::nlohmann_json
  ASYNC
)
