# A real Secret Service for tests: a private session bus and gnome-keyring-daemon, started and
# stopped by the test process.
include_guard(GLOBAL)
quillon_test_library(quillon_test_secret_service
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/secret/SecretServiceFixture.cpp
  PRIVATE_LIBS
    PkgConfig::SECRET
  NO_PCH  # GLib's flags (-pthread) differ from those the shared headers were made with
)
