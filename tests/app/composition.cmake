# The host built in a test process as main() builds it, on a private X desktop. Its own program:
# it holds the process's QApplication, environment and termination signal handlers, and Qt wants
# position-independent code, which the shared precompiled headers are not.
quillon_test(app_host_application_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostApplicationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui/UiXcbLeakSuppressions.cpp
  LIBS quillon_app quillon_test_x11 Qt6::Widgets
  LABELS app x11
  TIMEOUT 240
  NO_PCH
)
target_compile_definitions(app_host_application_tests PRIVATE QT_NO_KEYWORDS)
# The host's catalogs and guides, read from the staged tree.
add_dependencies(app_host_application_tests quillon_resources)
