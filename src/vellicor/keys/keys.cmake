# The package's error value, secret stores, device key, signatures and admission records, and
# the keyhole registry client.
quillon_library(vellicor_keys
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Binding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Add.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Keyholes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InMemoryPassStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeychainPassStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistryRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorBody.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerClock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignedPost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyholeClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HttpSession.cpp
  PUBLIC_LIBS
    quillon_runtime quillon_crypto nlohmann_json::nlohmann_json Boost::url
)
