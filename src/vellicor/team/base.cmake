# The team client's records, cryptography, secret buffers and per-team key store.
quillon_library(vellicor_team_base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TeamRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamSecret.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamCrypto.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamKeys.cpp
  PUBLIC_LIBS
    vellicor_keys quillon_crypto quillon_crypto_secrets nlohmann_json::nlohmann_json
  PRIVATE_LIBS
    quillon_crypto_seal ICU::uc
)
