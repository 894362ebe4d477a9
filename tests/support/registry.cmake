# A fake keyhole registry: checks every signed request from first principles and answers the
# "keys/" routes, or whatever a test scripts.
add_library(quillon_fake_registry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/registry/FakeRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry/SignedHeaderCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry/FakeService.cpp
)
target_include_directories(quillon_fake_registry PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillon_fake_registry
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE quillon_test_httplib quillon_crypto OpenSSL::Crypto Threads::Threads)
