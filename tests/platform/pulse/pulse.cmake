# The PulseAudio layer of the application audio: mixing and process-tree reading alone, and the
# whole capture against a daemon of the test's own with tone players as applications.
quillon_test(platform_pulse_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StreamMixerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParentProcessTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PulseProcessAudioTest.cpp
  LIBS quillon_pulse quillon_udp quillon_test_media quillon_test_pulse
  LABELS media pulse
  NO_PCH  # libpulse's flags define _REENTRANT, as for the library
)
