quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinuxInterfacesTest.cpp
  LIBS quillon_net
  LABELS net
)

quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalNetworkPromptTest.cpp
  LIBS quillon_net_prompt
  LABELS net
)
