quillon_test(platform_x264_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X264PipelineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/I420ConverterTest.cpp
  LIBS quillon_x264 quillon_test_media Quillon::libyuv
  LABELS media
)
