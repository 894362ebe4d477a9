# The session controller against the fake transport helper (a real process), a fake login
# service, a scripted desktop and input system and the fake sound server.
quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerLifecycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerExitTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerHelperFaultTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerAudioTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerFenceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerEventTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerCommandTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerSelectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerRecoveryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerCleanupCancelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/ControllerStopBoundTest.cpp
  LIBS quillon_host_controller quillon_helper_launcher quillon_udp quillon_fake_transport_support quillon_test_login
       quillon_test_media quillon_test_capture quillon_test_input quillon_test_drivers
  LABELS controller
  TIMEOUT 180
)
