# AES-GCM sealing over OpenSSL 3, kept apart from the signing library so each can change alone.
quillon_library(quillon_crypto_seal
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AesGcm.cpp
  PRIVATE_LIBS
    OpenSSL::Crypto
)
