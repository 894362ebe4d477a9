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
# Its cases must each be the first libsecret use of their process, so nothing else shares it.
quillon_test(platform_secret_first_use_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SecretServiceFirstUseTest.cpp
  LIBS quillon_secret vellicor_keys quillon_test_secret_service PkgConfig::SECRET
  LABELS secret
  NO_PCH  # GLib's flags (-pthread) differ from those the shared headers were made with
)
# The fixture itself; it forks, so nothing in its process may have started GLib's threads.
quillon_test(platform_secret_fixture_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SecretServiceFixtureTest.cpp
  LIBS quillon_test_secret_service
  LABELS secret
)
