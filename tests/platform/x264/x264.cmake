quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X264PipelineTest.cpp
  LIBS quillon_x264 quillon_udp quillon_test_media
  LABELS media
)
