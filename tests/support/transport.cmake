# The fake transport helper, a scriptable stand-in for the real one, and the test-side class
# that writes its scripts and reads its recordings.
include_guard(GLOBAL)
add_executable(quillon_fake_transport ${CMAKE_CURRENT_LIST_DIR}/transport/FakeTransportMain.cpp)
set_target_properties(quillon_fake_transport PROPERTIES
  OUTPUT_NAME fake-transport
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(quillon_fake_transport PRIVATE nlohmann_json::nlohmann_json Threads::Threads)

quillon_test_library(quillon_fake_transport_support
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/transport/FakeTransport.cpp
  PUBLIC_LIBS
    nlohmann_json::nlohmann_json
)
target_compile_definitions(quillon_fake_transport_support PUBLIC
  QUILLON_FAKE_TRANSPORT_EXECUTABLE="$<TARGET_FILE:quillon_fake_transport>")
add_dependencies(quillon_fake_transport_support quillon_fake_transport)
