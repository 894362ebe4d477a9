# The audio tests' own sound server and a small player application: a PulseAudio daemon with a
# null sink in a fresh runtime directory, and quillon_tone_player, which plays tones (and starts
# helper processes that play) on command.
include_guard(GLOBAL)
add_executable(quillon_tone_player ${CMAKE_CURRENT_LIST_DIR}/pulse/TonePlayerMain.cpp)
target_link_libraries(quillon_tone_player PRIVATE PkgConfig::PULSE Threads::Threads)
set_target_properties(quillon_tone_player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)

quillon_test_library(quillon_test_pulse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pulse/PulseServerFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse/TonePlayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse/ProcessExit.cpp
)
target_compile_definitions(quillon_test_pulse PRIVATE QUILLON_TONE_PLAYER="$<TARGET_FILE:quillon_tone_player>")
add_dependencies(quillon_test_pulse quillon_tone_player)
