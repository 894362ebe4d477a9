# Media test support: a loopback RTP receiver, FU-A reassembly, an H.264 decoder over
# libavcodec and an Opus decoder over libopus (tests only), tone analysis, a recording datagram
# network, stand-ins for libopus and a scripted sound server for the audio capture.
include_guard(GLOBAL)

add_library(quillon_fake_opus MODULE ${CMAKE_CURRENT_LIST_DIR}/media/FakeOpus.c)
add_library(quillon_fake_opus_nodestroy MODULE ${CMAKE_CURRENT_LIST_DIR}/media/FakeOpus.c)
target_compile_definitions(quillon_fake_opus_nodestroy PRIVATE FAKE_OPUS_NO_DESTROY)
set_target_properties(quillon_fake_opus quillon_fake_opus_nodestroy PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)

quillon_test_library(quillon_test_media
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media/RtpPacket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/RtpReceiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/H264Depacketizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/H264Decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/OpusPacketDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/ToneAnalysis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/FakeProcessAudioNative.cpp
  PUBLIC_LIBS
    quillon_host_media PkgConfig::AVCODEC PkgConfig::SWSCALE PkgConfig::OPUS_DEV
)
target_compile_definitions(quillon_test_media PUBLIC
  QUILLON_FAKE_OPUS="$<TARGET_FILE:quillon_fake_opus>"
  QUILLON_FAKE_OPUS_NODESTROY="$<TARGET_FILE:quillon_fake_opus_nodestroy>")
add_dependencies(quillon_test_media quillon_fake_opus quillon_fake_opus_nodestroy)
