# Shared by every fake server in tests: cpp-httplib as Debian ships it, a header plus a compiled
# library built with OpenSSL, zlib and brotli support; the same switches must be set here or the
# classes' layouts would differ.
include_guard(GLOBAL)
find_library(QUILLON_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(quillon_test_httplib INTERFACE)
target_include_directories(quillon_test_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(quillon_test_httplib INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(quillon_test_httplib INTERFACE ${QUILLON_HTTPLIB_LIBRARY} OpenSSL::SSL Threads::Threads)

# The drivers every test uses to run coroutines and wait on events (support/common/Await.h).
add_library(quillon_test_drivers INTERFACE)
target_include_directories(quillon_test_drivers INTERFACE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quillon_test_drivers INTERFACE quillon_runtime)
