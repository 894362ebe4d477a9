# The team client: signed team requests and the team operations.
quillon_library(vellicor_team
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TeamTransport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamProof.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamDataKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamRecoveryKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamEnrolment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamMembership.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TeamRecovery.cpp
  PUBLIC_LIBS
    vellicor_team_base vellicor_team_links vellicor_signin quillon_runtime nlohmann_json::nlohmann_json
  PRIVATE_LIBS
    Boost::url
)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 pairs the aligned allocation of Asio's coroutine frames with their sized delete once
  # the larger ramps here are inlined, and warns although both sides are Asio's own pair.
  target_compile_options(vellicor_team PRIVATE -Wno-mismatched-new-delete)
endif()
