# The window media pipeline's portable half: video profiles, the H.264 encoder logic over the
# compression seam, the RTP packetiser over the datagram seam, the stereo resampler, the run-time
# loaded Opus codec and the application audio capture over its sound-server seam.
quillon_library(quillon_host_media
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoProfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RTPSender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoEncoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StereoResampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OpusCodec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessAudio.cpp
  PUBLIC_LIBS
    quillon_host_core
    quillon_runtime
  PRIVATE_LIBS
    ${CMAKE_DL_LIBS}
)
