# SHA-256, secure random bytes and P-256 ECDSA over OpenSSL 3.
quillon_library(quillon_crypto
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OpenSslHandles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecureRandom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EcdsaSignature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/P256PublicKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/P256PrivateKey.cpp
  PUBLIC_LIBS
    OpenSSL::Crypto
)
