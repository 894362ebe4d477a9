# Against a real gnome-keyring-daemon on a private bus: each program's gtest Environment starts
# one daemon pair per test process, so each fixture is a program of its own.
quillon_test(platform_secret_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeychainTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamKeysSecretServiceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoginSecretServiceTest.cpp
  LIBS quillon_secret vellicor_keys vellicor_team_base quillon_test_secret_service quillon_test_drivers
       quillon_host_login_library quillon_fake_registry quillon_http
  LABELS secret
  TIMEOUT 120
)
quillon_test(platform_secret_unavailable_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SecretServiceUnavailableTest.cpp
  LIBS quillon_secret vellicor_keys quillon_test_secret_service
  LABELS secret
)
