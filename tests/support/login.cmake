# A scriptable login service and join request for the tests of the join model and of the
# session controller.
include_guard(GLOBAL)
quillon_test_library(quillon_test_login
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/login/FakeHostLoginService.cpp
  PUBLIC_LIBS
    quillon_host_login quillon_runtime
)
