quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TeamLinksTest.cpp
  LIBS vellicor_team_links
  LABELS team
)
