# The child-process layer of the transport link: plain POSIX (posix_spawn, pipes, waitid),
# no third-party library.
quillon_library(quillon_process
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/UniqueFd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PipeIo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
  PUBLIC_LIBS
    Threads::Threads
)

# The transport link's process layer (the HelperLauncher seam of host/session) over the above.
quillon_library(quillon_helper_launcher
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinuxHelperLauncher.cpp
  PUBLIC_LIBS
    quillon_host_transport
  PRIVATE_LIBS
    quillon_process
)
