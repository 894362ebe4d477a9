# A real Secret Service for tests: a private session bus and gnome-keyring-daemon, started and
# stopped by the test process.
add_library(quillon_test_secret_service STATIC
  ${CMAKE_CURRENT_LIST_DIR}/secret/SecretServiceFixture.cpp
)
target_include_directories(quillon_test_secret_service PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quillon_test_secret_service PRIVATE PkgConfig::SECRET)
