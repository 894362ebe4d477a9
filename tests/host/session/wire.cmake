quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wire/WireJSONTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wire/JSONKeyScannerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wire/ControlCommandTest.cpp
  LIBS quillon_host_wire
  LABELS unit
)
