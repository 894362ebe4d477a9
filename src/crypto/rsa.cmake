# RSA public keys and RS256 signature checks (OpenSSL 3), for identity-token verification.
quillon_library(quillon_crypto_rsa
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RsaPublicKey.cpp
  PRIVATE_LIBS
    OpenSSL::Crypto
)
