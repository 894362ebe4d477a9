# The HTTP client over libcurl (the HttpSession of the package).
quillon_library(quillon_http
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CurlHttpSession.cpp
  PUBLIC_LIBS
    vellicor_keys quillon_runtime
  PRIVATE_LIBS
    CURL::libcurl
  ASYNC
)
