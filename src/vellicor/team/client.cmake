# The team client: signed team requests and the team operations.
quillon_library(vellicor_team
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TeamTransport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamClient.cpp
  PUBLIC_LIBS
    vellicor_team_base vellicor_team_links quillon_runtime nlohmann_json::nlohmann_json
  PRIVATE_LIBS
    Boost::url
)
