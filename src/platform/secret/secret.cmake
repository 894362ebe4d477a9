# The Keychain backend over the Secret Service (libsecret).
quillon_library(quillon_secret
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeychain.cpp
  PUBLIC_LIBS
    vellicor_keys
  PRIVATE_LIBS
    PkgConfig::SECRET
  NO_PCH  # GLib's flags (-pthread) differ from those the shared headers were made with
)
