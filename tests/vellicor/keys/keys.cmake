quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BindingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyholesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceKeysTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeychainPassStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistryRecordsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyholeClientTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyholeRegistryTest.cpp
  LIBS vellicor_keys quillon_http quillon_fake_registry quillon_test_drivers
  LABELS vellicor_keys
)
