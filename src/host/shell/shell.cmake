# The application shell's portable half: launch at login, the resources that come with the
# host (connection file, setup guide) and the window that sign-in is presented over.
quillon_library(quillon_host_shell
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostLoginItem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrefillFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionPrefill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SetupGuideFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SetupGuidePresentation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SetupGuideResource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPresentationAnchor.cpp
  PUBLIC_LIBS
    quillon_host_core
    quillon_runtime
)
