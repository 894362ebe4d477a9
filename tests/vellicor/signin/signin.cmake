quillon_test(vellicor_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VerifyIdentityTokenTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoopbackReturnTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppleWebTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppleSignInTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WebAuthSessionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GoogleSignInTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JWKSCacheTest.cpp
  LIBS vellicor_signin quillon_signin_support quillon_http quillon_xdg quillon_test_drivers
  LABELS signin
)
