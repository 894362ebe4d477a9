quillon_test(quillon_crypto_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Sha256Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/P256Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EcdsaWycheproofTest.cpp
  LIBS quillon_crypto nlohmann_json::nlohmann_json
  LABELS crypto
)
