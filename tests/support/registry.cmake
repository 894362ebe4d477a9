# cpp-httplib as Debian ships it: a header plus a compiled library built with OpenSSL, zlib and
# brotli support; the same switches must be set here or the classes' layouts would differ.
if(NOT TARGET quillon_test_httplib)
  find_library(QUILLON_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  add_library(quillon_test_httplib INTERFACE)
  target_include_directories(quillon_test_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
  target_compile_definitions(quillon_test_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(quillon_test_httplib INTERFACE ${QUILLON_HTTPLIB_LIBRARY} OpenSSL::SSL Threads::Threads)
endif()

# A fake keyhole registry: checks every signed request from first principles and answers the
# "keys/" routes, or whatever a test scripts.
add_library(quillon_fake_registry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/registry/FakeRegistry.cpp
)
target_include_directories(quillon_fake_registry PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillon_fake_registry
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE quillon_test_httplib quillon_crypto OpenSSL::Crypto Threads::Threads)
