quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoProfileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RTPSenderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoEncoderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StereoResamplerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OpusCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessAudioTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowCatalogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowCaptureTest.cpp
  LIBS quillon_host_media quillon_host_capture quillon_udp quillon_test_media quillon_test_capture
       PkgConfig::OPUS_DEV ${CMAKE_DL_LIBS}
  LABELS media
)
