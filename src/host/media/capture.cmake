# The window catalog (listing, filtering, stable ids, pairing with the input side's windows)
# and the window capture over the platform's window stream, feeding the H.264 encoder.
quillon_library(quillon_host_capture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TitleCollation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowCatalog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowCapture.cpp
  PUBLIC_LIBS
    quillon_host_media
    quillon_host_core
    quillon_runtime
  PRIVATE_LIBS
    ICU::uc
    ICU::i18n
)
