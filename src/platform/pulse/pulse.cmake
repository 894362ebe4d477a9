# The application audio seam over libpulse's threaded main loop: per-stream monitor capture of an
# application's sink inputs, mixed, and the listing of processes with sound.
quillon_library(quillon_pulse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PulseMainLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PulseContext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MonitorStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamMixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PulseTap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParentProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PulseProcessAudioNative.cpp
  PUBLIC_LIBS
    quillon_host_media
    PkgConfig::PULSE
  PRIVATE_LIBS
    quillon_runtime
  # libpulse's flags define _REENTRANT, which the shared precompiled headers are built without.
  NO_PCH
)
