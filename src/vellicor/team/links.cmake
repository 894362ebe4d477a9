# The team and invitation link texts and the identity-token subject reader.
quillon_library(vellicor_team_links
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TeamTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamInviteLink.cpp
  PUBLIC_LIBS
    vellicor_local vellicor_keys nlohmann_json::nlohmann_json
)
