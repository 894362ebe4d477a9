quillon_test(platform_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AppServicesTest.cpp
  LIBS quillon_app_services quillon_test_drivers
  LABELS app
)
