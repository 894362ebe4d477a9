quillon_test(crypto_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Sha256Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/P256Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EcdsaWycheproofTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AesGcmTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RsaPublicKeyTest.cpp
  LIBS quillon_crypto quillon_crypto_seal quillon_crypto_rsa nlohmann_json::nlohmann_json
  LABELS crypto
)
