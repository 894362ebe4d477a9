quillon_test(crypto_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Pbkdf2Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SecretBufferTest.cpp
  LIBS quillon_crypto_secrets nlohmann_json::nlohmann_json
  LABELS crypto
)
