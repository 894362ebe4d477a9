# The pairing channel: sealed frames, pairing messages, the one-shot local server and the client
# channel, private addresses, and the QR, code, browser and return-link texts.
quillon_library(vellicor_local
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/NumericAddress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalAddress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalSeal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageJson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalOpen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalHello.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalReply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalTaken.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalChannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalQR.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalCode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserQR.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalReturn.cpp
  PUBLIC_LIBS
    quillon_runtime vellicor_keys quillon_crypto quillon_crypto_seal nlohmann_json::nlohmann_json
)

# The scanner filter asks every package text, team links included; it sits apart so that the
# team links (which read join links) can build on the pairing texts without a cycle.
quillon_library(vellicor_local_scanner
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ScannerAccepts.cpp
  PUBLIC_LIBS
    vellicor_local vellicor_team_links
)
