# Qt asks for position-independent code, which the shared precompiled headers are not.
quillon_library(quillon_qt_executor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtExecutor.cpp
  PUBLIC_LIBS quillon_runtime Qt6::Core
  NO_PCH
)
# Qt's `emit`, `signals` and `slots` macros collide with Asio (cancellation_signal::emit).
target_compile_definitions(quillon_qt_executor PUBLIC QT_NO_KEYWORDS)
