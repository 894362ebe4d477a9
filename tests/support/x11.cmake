# The X11 test desktop: Xvfb with openbox on a display of its own, stopped by process id; and
# the X11 test client, a program that owns real windows and changes them on request.
include_guard(GLOBAL)
add_executable(quillon-x11-test-client
  ${CMAKE_CURRENT_LIST_DIR}/x11/X11TestClientMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/X11TestEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/X11TestWindow.cpp
)
target_include_directories(quillon-x11-test-client PRIVATE ${PROJECT_SOURCE_DIR}/tests)
set_target_properties(quillon-x11-test-client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)
target_link_libraries(quillon-x11-test-client PRIVATE PkgConfig::XCB PkgConfig::XKBCOMMON nlohmann_json::nlohmann_json)

quillon_test_library(quillon_test_x11
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/x11/TestProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11/X11Desktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11/X11TestClient.cpp
  PUBLIC_LIBS
    PkgConfig::XCB nlohmann_json::nlohmann_json
)
target_compile_definitions(quillon_test_x11 PRIVATE
  QUILLON_X11_TEST_CLIENT="$<TARGET_FILE:quillon-x11-test-client>")
add_dependencies(quillon_test_x11 quillon-x11-test-client)
