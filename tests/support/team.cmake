# A fake of the account service's team endpoints: checks every signed request from first
# principles and keeps teams, members, invitations, recovery material and data keys in memory.
add_library(quillon_fake_team STATIC
  ${CMAKE_CURRENT_LIST_DIR}/team/FakeTeamService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/team/FakeTeamState.cpp
)
target_include_directories(quillon_fake_team PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillon_fake_team
  PUBLIC nlohmann_json::nlohmann_json quillon_fake_registry
  PRIVATE quillon_test_httplib quillon_crypto OpenSSL::Crypto Threads::Threads)
