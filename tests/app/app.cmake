quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AppServicesTest.cpp
  LIBS quillon_app_services quillon_test_drivers
  LABELS app
)

# The built host binary on a private X desktop: start, panel, login default, sign-in return
# socket, and its ends (SIGTERM, closing the panel, a refused configuration).
quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostProcessTest.cpp
  LIBS quillon_x11 quillon_test_x11 PkgConfig::XCB
  LABELS app x11
  TIMEOUT 240
)
add_dependencies(platform_tests quillon-host quillon_resources)

# This tree installed into a temporary prefix (scripts/check-install).
add_test(NAME InstallTree.LaysOutTheHost
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-install ${CMAKE_BINARY_DIR})
set_tests_properties(InstallTree.LaysOutTheHost PROPERTIES LABELS "app;package" TIMEOUT 120)

# The Debian package made from this tree, unpacked and checked (scripts/package-deb).
add_test(NAME PackageDeb.BuildsAndPassesItsChecks
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-deb ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package)
set_tests_properties(PackageDeb.BuildsAndPassesItsChecks PROPERTIES LABELS "app;package" TIMEOUT 240 RUN_SERIAL TRUE)

# One host per user: the start beside the instance lock, and the host's answer after a
# termination signal. Its own program: Qt wants position-independent code, which the shared
# precompiled headers are not.
quillon_test(app_single_host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SingleHostTest.cpp
  LIBS quillon_app quillon_xdg quillon_test_drivers Qt6::Core
  LABELS app xdg
  NO_PCH
)
target_compile_definitions(app_single_host_tests PRIVATE QT_NO_KEYWORDS)
