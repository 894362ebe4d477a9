# A fake keyhole registry: checks every signed request from first principles and answers the
# "keys/" routes, or whatever a test scripts. The server plumbing and the header check are shared
# with the fake team service.
include_guard(GLOBAL)
quillon_test_library(quillon_fake_registry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/registry/FakeRegistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry/SignedHeaderCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry/FakeService.cpp
  PUBLIC_LIBS
    nlohmann_json::nlohmann_json
  PRIVATE_LIBS
    quillon_test_httplib quillon_crypto OpenSSL::Crypto Threads::Threads
)
