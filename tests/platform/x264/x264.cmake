quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X264PipelineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/I420ConverterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X264ChangedRowsTest.cpp
  LIBS quillon_x264 quillon_udp quillon_test_media Quillon::libyuv
  LABELS media
)
