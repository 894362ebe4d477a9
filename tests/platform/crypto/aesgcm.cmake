quillon_test(aesgcm_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AesGcmTest.cpp
  LIBS quillon_crypto_seal nlohmann_json::nlohmann_json
  LABELS crypto
)
