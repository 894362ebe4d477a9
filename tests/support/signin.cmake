# Fakes for sign-in tests: a token minter with keys generated at test time, fake key-set and token
# endpoints (cpp-httplib on 127.0.0.1), a raw HTTP client and a fake browser that plays the
# providers' pages.
include_guard(GLOBAL)
quillon_test_library(quillon_signin_support
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/signin/TokenMinter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signin/FakeHttpServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signin/RawClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signin/FakeBrowser.cpp
  PUBLIC_LIBS
    vellicor_signin nlohmann_json::nlohmann_json quillon_runtime
  PRIVATE_LIBS
    quillon_test_httplib OpenSSL::Crypto Boost::url Threads::Threads
)
