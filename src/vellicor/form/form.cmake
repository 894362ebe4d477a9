# The pairing coordinator: settings and hooks, sign-in for pairing, the request book and the
# kept sign-in, issuing requests and checking replies, and the reading side's answers.
quillon_library(vellicor_form
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalRules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalKeyholes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalSeams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalWords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestBook.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalRequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalFormIssue.cpp
  PUBLIC_LIBS
    vellicor_local vellicor_signin vellicor_keys quillon_runtime nlohmann_json::nlohmann_json
  ASYNC
)
