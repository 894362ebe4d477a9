# The local-network probe that the join screen makes just before pairing starts.
quillon_library(quillon_net_prompt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocalNetworkPrompt.cpp
)
