include(GoogleTest)

# quillon_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per module; include paths are rooted at src/ so headers are
# included as "runtime/Task.h", "vellicor/keys/DeviceKeys.h" and so on.
function(quillon_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${Q_PUBLIC_LIBS} PRIVATE ${Q_PRIVATE_LIBS})
endfunction()

# quillon_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [SERIAL])
# A GoogleTest executable whose cases CTest discovers one by one.
function(quillon_test name)
  cmake_parse_arguments(Q "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 120)
  endif()
  # gtest_discover_tests flattens PROPERTIES more than once, so a list-valued ENVIRONMENT does
  # not survive it: the shared test data goes through the environment (CI places it beside the
  # clone), the build's own folders through compile definitions.
  target_compile_definitions(${name} PRIVATE
    QUILLON_TEST_STAGE_DIR="${QUILLON_STAGE_DIR}"
    QUILLON_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLON_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props TIMEOUT ${Q_TIMEOUT} ENVIRONMENT "QUILLON_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared")
  if(Q_LABELS)
    list(APPEND props LABELS "${Q_LABELS}")
  endif()
  if(Q_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# quillon_bench(NAME SOURCES ... LIBS ...)
function(quillon_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${Q_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_LIBS} benchmark::benchmark)
endfunction()

# quillon_fuzz(NAME SOURCES ... LIBS ... [SECONDS n])
# A libFuzzer target, plus a bounded CTest run of it so `make test` exercises it.
function(quillon_fuzz name)
  cmake_parse_arguments(Q "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_SECONDS)
    set(Q_SECONDS 20)
  endif()
  add_executable(${name} ${Q_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${Q_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUILLON_FUZZERS ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${Q_SECONDS} -rss_limit_mb=2048
                   -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz
                       FIXTURES_REQUIRED ${name}_corpus)
  add_test(NAME ${name}_corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
  set_tests_properties(${name}_corpus PROPERTIES FIXTURES_SETUP ${name}_corpus)
endfunction()
