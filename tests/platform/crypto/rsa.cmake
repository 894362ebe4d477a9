quillon_test(rsa_public_key_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RsaPublicKeyTest.cpp
  LIBS quillon_crypto_rsa nlohmann_json::nlohmann_json
  LABELS crypto
)
