# Fakes for sign-in tests: a token minter with keys generated at test time, fake key-set and token
# endpoints (cpp-httplib on 127.0.0.1), a raw HTTP client and a fake browser that plays the
# providers' pages.

# cpp-httplib as Debian ships it (a header and a compiled library built with OpenSSL, zlib and
# brotli); the same switches must be set or the classes' layouts would differ. Another fragment
# may have defined it already.
if(NOT TARGET quillon_test_httplib)
  find_library(QUILLON_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  add_library(quillon_test_httplib INTERFACE)
  target_include_directories(quillon_test_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
  target_compile_definitions(quillon_test_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(quillon_test_httplib INTERFACE ${QUILLON_HTTPLIB_LIBRARY} OpenSSL::SSL Threads::Threads)
endif()

add_library(quillon_signin_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/signin/TokenMinter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/FakeHttpServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/RawClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin/FakeBrowser.cpp
)
target_include_directories(quillon_signin_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillon_signin_support
  PUBLIC vellicor_signin nlohmann_json::nlohmann_json quillon_runtime
  PRIVATE quillon_test_httplib OpenSSL::Crypto Boost::url Threads::Threads)
