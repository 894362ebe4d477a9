# The Linux H.264 codec behind the encoder's compression seam: libx264 for the stream,
# libyuv for BGRA to I420 conversion and scaling.
quillon_library(quillon_x264
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/X264Compression.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X264CompressionSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/I420Converter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PendingRows.cpp
  PUBLIC_LIBS
    quillon_host_media
    PkgConfig::X264
  PRIVATE_LIBS
    Quillon::libyuv
    quillon_runtime
)
