# The session controller: state, listening, stopping, sign-out, the helper's events, the
# viewer's commands and the host's replies, window selection and capture ownership, recovery
# generations, the heartbeat, the helper's exit with the clean-up and re-listening after it,
# and application audio ownership.
quillon_library(quillon_host_controller
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ErrorText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerListen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerStop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerExit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerRelease.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerEvents.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerStatus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerResume.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerReplies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerSelection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerCaptureFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerPreparation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerRecovery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MacHostControllerHeartbeat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HelperEventFields.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostWire.cpp
  PUBLIC_LIBS
    quillon_host_transport
    quillon_host_records
    quillon_host_capture
    quillon_host_media
    quillon_host_input
    quillon_host_login
    quillon_host_core
    quillon_runtime
  ASYNC
)
