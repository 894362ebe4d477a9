# A fake of the account service's team endpoints: checks every signed request from first
# principles and keeps teams, members, invitations, recovery material and data keys in memory.
include_guard(GLOBAL)
quillon_test_library(quillon_fake_team
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/team/FakeTeamService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/team/FakeTeamState.cpp
  PUBLIC_LIBS
    nlohmann_json::nlohmann_json quillon_fake_registry
  PRIVATE_LIBS
    quillon_test_httplib quillon_crypto OpenSSL::Crypto Threads::Threads
)
