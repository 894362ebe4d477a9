quillon_test(host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/transport/TransportSessionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transport/TransportStopTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transport/FakeTransportTest.cpp
  LIBS quillon_host_transport quillon_helper_launcher quillon_fake_transport_support quillon_test_drivers
)
