# The portable wrappers over OpenSSL 3, namespace `crypto`: SHA-256, secure random bytes and
# wiping, and P-256 ECDSA. The only portable module that may include OpenSSL; nothing in its
# public headers does. PBKDF2-HMAC-SHA256 belongs here too (crypto/Pbkdf2.h, in this library).
quillon_library(quillon_crypto
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OpenSslHandles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecureRandom.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecureWipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EcdsaSignature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/P256PublicKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/P256PrivateKey.cpp
  PRIVATE_LIBS
    OpenSSL::Crypto
)
