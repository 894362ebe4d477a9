# Password-based key derivation and wiped, dump-excluded buffers for key material (OpenSSL 3).
quillon_library(quillon_crypto_secrets
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Pbkdf2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecretBuffer.cpp
  PRIVATE_LIBS
    OpenSSL::Crypto
)
