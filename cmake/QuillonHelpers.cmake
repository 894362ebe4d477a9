# How the tree is built. Read this before adding a module, a library, a test or a fuzz target.
#
# MODULES AND LIBRARIES
#   Every folder of src/ named in QUILLON_MODULES (top-level CMakeLists.txt) is a module. Its
#   CMakeLists.txt includes every *.cmake fragment in the folder, and each fragment declares one
#   or more static libraries:
#
#     quillon_library(vellicor_team
#       SOURCES ${CMAKE_CURRENT_LIST_DIR}/TeamClient.cpp ...
#       PUBLIC_LIBS vellicor_keys quillon_runtime      # whose headers our headers include
#       PRIVATE_LIBS quillon_crypto                    # used by our sources only
#       [ASYNC])                                       # most sources run coroutines (see PCH)
#
#   A new module is a folder with the usual CMakeLists.txt (copy any module's: it only includes
#   the fragments), added to QUILLON_MODULES in dependency order. Fragments let work on separate
#   branches add libraries to one folder without touching the same file.
#
# INCLUDE ROOTS (the layering rule, enforced)
#   Headers are included from the source root, "host/session/TransportSession.h", but src/ itself
#   is on nobody's include path. Each module gets a root of its own in the build tree,
#   <build>/include/<module>/, holding one link named like the module that points at its folder;
#   its libraries publish that root. A target therefore sees the headers of its own module and of
#   the libraries it links (through PUBLIC links, transitively), and nothing else: including a
#   header of a module it does not link fails to compile.
#
#   The portable modules (runtime, crypto, vellicor/*, host/*) also get the poison root: stubs,
#   generated at configure time, for the desktop platform's headers (xcb, X11, xkbcommon, pulse,
#   x264, libsecret, curl, libav*, opus, Qt, and OpenSSL everywhere but in crypto), each an
#   #error that names the rule. Such code goes behind a seam declared in vellicor/host and
#   implemented in src/platform, which only the composition root (src/app) wires in.
#
# TESTS
#   Tests are a few large GoogleTest programs, one per area (runtime_tests, crypto_tests,
#   vellicor_tests, host_tests, platform_tests), plus one program per fixture that holds a
#   process-wide service for its whole run (a gtest Environment, a QCoreApplication). A test
#   source joins a program from the fragment beside it, with the properties its cases get:
#
#     quillon_test(vellicor_tests
#       SOURCES ${CMAKE_CURRENT_LIST_DIR}/TeamClientTest.cpp
#       LIBS vellicor_team quillon_fake_registry       # linked into the whole program
#       [LABELS team] [TIMEOUT 180] [SERIAL])          # default timeout 120 s
#
#   The first call for a name creates the program. CTest still sees every case on its own (so
#   `ctest -j`, -R and -L work), named "Suite.Case" as --gtest_filter takes it: the cases are
#   listed when ctest starts, from the program's `--gtest_list_tests` JSON, and each takes the
#   LABELS/TIMEOUT/SERIAL of the source file that defines it (a case defined in a header takes
#   those of the first source of that folder, else of the program's first source). Test support
#   code (fakes, fixtures) is a library made with quillon_test_library(); test headers are
#   included from tests/ ("support/...").
#
#   A program's sources are compiled QUILLON_UNITY_BATCH at a time (one translation unit), which
#   roughly halves their cost. So names at file scope, in anonymous namespaces too, must not
#   collide across the test files of one program: name file-local helpers and constants after
#   what the file tests (kSealKey, not kKey), and put a helper that several files need in a
#   shared test header. A source that cannot follow this joins with NO_UNITY. Linking every
#   area into one program also means one definition per name across it (an ODR clash
#   between two files' same-named classes would otherwise go unnoticed); the unity build is
#   what catches those.
#
# FUZZ TARGETS
#     quillon_fuzz(local_frame_fuzz
#       SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameFuzz.cpp
#       LIBS vellicor_local
#       [SECONDS n])                                   # default QUILLON_FUZZ_SECONDS
#   in fuzz/<name>/CMakeLists.txt; a seeds/ folder beside it starts the corpus. `make test`
#   runs each target for QUILLON_FUZZ_SECONDS (one setting for all, so the total stays bounded
#   as targets are added).
#
# BUILD COST
#   In the sanitizer build nearly all the time goes into generating code, not parsing it; what
#   keeps it down: -Og -g1 (CMakePresets.json: line tables are all a sanitizer report needs
#   for its file:line frames, inlined ones included; full -g costs a fifth more compile time and
#   much larger objects), test programs compiled a few sources at a time
#   (above), and interface headers that only declare coroutines including "runtime/Awaitable.h",
#   not "runtime/Asio.h" (merely including Asio costs each translation unit about a second of
#   code generation for its error categories). With GCC, libraries and tests also reuse a few
#   precompiled headers (QUILLON_PCH): the standard library and nlohmann::json for every
#   library, Asio as well for ASYNC libraries, and Asio, GoogleTest and GoogleMock for test
#   programs. A target whose flags differ (Qt's -fPIC, GLib's -pthread) says NO_PCH, or GCC
#   warns that it cannot use them (-Winvalid-pch) and parses the headers itself.

set(QUILLON_INCLUDE_STAGE ${CMAKE_BINARY_DIR}/include)
set(QUILLON_POISON_DIR ${CMAKE_BINARY_DIR}/poison)
set(QUILLON_PORTABLE_MODULES runtime crypto vellicor host)
set(QUILLON_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(quillon_pch_default ON)
else()
  # Clang checks more of the command line against a precompiled header than GCC does; the
  # clang build is the small fuzz build, so it does without.
  set(quillon_pch_default OFF)
endif()
option(QUILLON_PCH "Reuse precompiled headers across targets" ${quillon_pch_default})
option(QUILLON_UNITY_TESTS "Compile the sources of a test program a few at a time" ON)
set(QUILLON_UNITY_BATCH 8 CACHE STRING "Test sources compiled together")

# ---------------------------------------------------------------------------------------------
# Include roots and the poison root

# The module a folder of src/ belongs to ("host/session"); empty outside src/.
function(_quillon_module_of dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${dir})
  if(rel MATCHES "^\\.\\./" OR rel STREQUAL "..")
    set(rel "")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# The build-tree include root of a module, made on first use.
function(_quillon_include_root module out)
  string(REPLACE "/" "_" id "${module}")
  set(root ${QUILLON_INCLUDE_STAGE}/${id})
  set(link ${root}/${module})
  if(NOT IS_SYMLINK ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${module} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(_quillon_is_portable module out)
  string(REGEX REPLACE "/.*" "" top "${module}")
  if(top IN_LIST QUILLON_PORTABLE_MODULES)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_quillon_poison_stub root header why)
  set(stub ${root}/${header})
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "#error \"<${header}> ${why}\"\n")
  endif()
endfunction()

# Stubs for every header below <base>/<prefix>, included as "<prefix>/...".
function(_quillon_poison_tree root base prefix why)
  if(NOT IS_DIRECTORY ${base}/${prefix})
    return()
  endif()
  file(GLOB_RECURSE headers LIST_DIRECTORIES false RELATIVE ${base} ${base}/${prefix}/*)
  foreach(header IN LISTS headers)
    _quillon_poison_stub(${root} ${header} "${why}")
  endforeach()
endfunction()

function(_quillon_make_poison)
  set(why "is a platform header; portable code (runtime, crypto, vellicor, host) must reach it through a seam implemented in src/platform")
  set(root ${QUILLON_POISON_DIR}/platform)
  set(bases /usr/include)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND bases /usr/include/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  foreach(base IN LISTS bases)
    foreach(prefix xcb X11 xkbcommon pulse curl libavcodec libavutil libswscale libyuv opus)
      _quillon_poison_tree(${root} ${base} ${prefix} "${why}")
    endforeach()
    foreach(header x264.h x264_config.h libyuv.h)
      if(EXISTS ${base}/${header})
        _quillon_poison_stub(${root} ${header} "${why}")
      endif()
    endforeach()
  endforeach()
  _quillon_poison_tree(${root} /usr/include/libsecret-1 libsecret "${why}")
  # Qt: both spellings, <QtCore/QObject> and <QObject>.
  get_target_property(qt_dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir IN LISTS qt_dirs)
    if(dir MATCHES "/QtCore$")
      get_filename_component(qt_base ${dir} DIRECTORY)
      foreach(qt_module QtCore QtGui QtWidgets QtTest QtDBus QtNetwork QtConcurrent)
        _quillon_poison_tree(${root} ${qt_base} ${qt_module} "${why}")
        file(GLOB names LIST_DIRECTORIES false RELATIVE ${qt_base}/${qt_module} ${qt_base}/${qt_module}/Q*)
        foreach(name IN LISTS names)
          _quillon_poison_stub(${root} ${name} "${why}")
        endforeach()
      endforeach()
    endif()
  endforeach()
  _quillon_poison_tree(${QUILLON_POISON_DIR}/openssl /usr/include openssl
    "is OpenSSL, which only src/crypto may include; use the wrappers in crypto/")
endfunction()
_quillon_make_poison()

# ---------------------------------------------------------------------------------------------
# Precompiled headers

set(quillon_pch_std
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <exception> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <stdexcept> <string> <string_view>
  <system_error> <thread> <type_traits> <utility> <variant> <vector>)

if(QUILLON_PCH)
  set(stub ${CMAKE_BINARY_DIR}/pch/empty.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Translation unit that only carries a precompiled header.\n")
  endif()
  add_library(quillon_pch_plain OBJECT ${stub})
  target_link_libraries(quillon_pch_plain PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(quillon_pch_plain PRIVATE ${quillon_pch_std} <nlohmann/json.hpp>)

  add_library(quillon_pch_async OBJECT ${stub})
  target_link_libraries(quillon_pch_async PRIVATE nlohmann_json::nlohmann_json Boost::boost)
  target_precompile_headers(quillon_pch_async PRIVATE ${quillon_pch_std} <nlohmann/json.hpp>
    <boost/asio.hpp> <boost/asio/experimental/awaitable_operators.hpp>)

  if(QUILLON_TESTS)
    add_library(quillon_pch_test OBJECT ${stub})
    target_link_libraries(quillon_pch_test PRIVATE nlohmann_json::nlohmann_json Boost::boost GTest::gmock)
    target_precompile_headers(quillon_pch_test PRIVATE ${quillon_pch_std} <nlohmann/json.hpp>
      <boost/asio.hpp> <boost/asio/experimental/awaitable_operators.hpp> <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

# kind: plain, async or test.
# The test header exists only in builds with tests; benchmarks that borrow test support code in a
# release build compile it without.
function(_quillon_use_pch target kind)
  if(QUILLON_PCH AND TARGET quillon_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM quillon_pch_${kind})
  endif()
endfunction()

# ---------------------------------------------------------------------------------------------
# Libraries

# quillon_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [ASYNC] [NO_PCH])
function(quillon_library name)
  cmake_parse_arguments(Q "ASYNC;NO_PCH" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  _quillon_module_of(${CMAKE_CURRENT_SOURCE_DIR} module)
  if(module STREQUAL "")
    message(FATAL_ERROR "quillon_library(${name}) outside src/")
  endif()
  _quillon_include_root(${module} root)
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${root}>)
  target_link_libraries(${name} PUBLIC ${Q_PUBLIC_LIBS} PRIVATE ${Q_PRIVATE_LIBS})
  _quillon_is_portable(${module} portable)
  if(portable)
    set(poison ${QUILLON_POISON_DIR}/platform)
    if(NOT module STREQUAL "crypto")
      list(APPEND poison ${QUILLON_POISON_DIR}/openssl)
    endif()
    target_include_directories(${name} BEFORE PRIVATE ${poison})
  endif()
  if(NOT Q_NO_PCH)
    if(Q_ASYNC)
      _quillon_use_pch(${name} async)
    else()
      _quillon_use_pch(${name} plain)
    endif()
  endif()
endfunction()

# quillon_test_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [NO_PCH])
# Test support code (fakes, fixtures, drivers); its headers are included from tests/.
function(quillon_test_library name)
  cmake_parse_arguments(Q "NO_PCH" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${Q_PUBLIC_LIBS} PRIVATE ${Q_PRIVATE_LIBS} GTest::gmock)
  if(NOT Q_NO_PCH)
    _quillon_use_pch(${name} test)
  endif()
endfunction()

# ---------------------------------------------------------------------------------------------
# Tests

# quillon_test(PROGRAM SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [SERIAL] [NO_PCH]
#              [NO_UNITY])
function(quillon_test program)
  cmake_parse_arguments(Q "SERIAL;NO_PCH;NO_UNITY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET ${program})
    _quillon_test_program(${program} ${Q_NO_PCH})
  endif()
  target_sources(${program} PRIVATE ${Q_SOURCES})
  if(Q_NO_UNITY)
    set_source_files_properties(${Q_SOURCES} TARGET_DIRECTORY ${program} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${program} PRIVATE ${Q_LIBS})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 120)
  endif()
  string(REPLACE ";" "," labels "${Q_LABELS}")
  set(serial FALSE)
  if(Q_SERIAL)
    set(serial TRUE)
  endif()
  foreach(source IN LISTS Q_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY QUILLON_TEST_RULES_${program} "${source}|${labels}|${Q_TIMEOUT}|${serial}")
  endforeach()
endfunction()

function(_quillon_test_program program no_pch)
  add_executable(${program})
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${program} PRIVATE GTest::gmock GTest::gtest_main)
  # A test program starts once for every case. Linked at a fixed address it starts without the
  # millions of relocations that a sanitizer build's position-independent program applies, and
  # pages in, at each start.
  target_link_options(${program} PRIVATE -no-pie)
  # The shared test data comes through the environment (CI places it beside the clone), the
  # build's own folders through compile definitions.
  target_compile_definitions(${program} PRIVATE
    QUILLON_TEST_STAGE_DIR="${QUILLON_STAGE_DIR}"
    QUILLON_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLON_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT no_pch)
    _quillon_use_pch(${program} test)
  endif()
  if(QUILLON_UNITY_TESTS)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLON_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Compiled together, a test file is no longer the main file, and GCC takes the types of
      # its anonymous namespace for a header's when a runtime template holds them.
      target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()

  # Cases are listed when ctest starts (never at build time, so a cross or sanitizer build
  # needs no extra step): the include file lists them again whenever the program is newer
  # than the list.
  set(dir ${CMAKE_BINARY_DIR}/tests/cases)
  set(include_file ${dir}/${program}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(quillon_program [==[$<TARGET_FILE:${program}>]==])
set(quillon_cases [==[${dir}/${program}_cases.cmake]==])
set(quillon_rules [==[${dir}/${program}_rules.cmake]==])
if(EXISTS \"\${quillon_program}\")
  if(NOT EXISTS \"\${quillon_cases}\" OR \"\${quillon_program}\" IS_NEWER_THAN \"\${quillon_cases}\"
     OR \"\${quillon_rules}\" IS_NEWER_THAN \"\${quillon_cases}\")
    execute_process(COMMAND [==[${CMAKE_COMMAND}]==]
      -D \"QUILLON_PROGRAM=\${quillon_program}\" -D \"QUILLON_CASES=\${quillon_cases}\"
      -D \"QUILLON_RULES=\${quillon_rules}\" -D [==[QUILLON_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}]==]
      -D [==[QUILLON_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared]==]
      -P [==[${PROJECT_SOURCE_DIR}/cmake/QuillonDiscoverTests.cmake]==]
      RESULT_VARIABLE quillon_result)
    if(NOT quillon_result EQUAL 0)
      file(REMOVE \"\${quillon_cases}\")
    endif()
  endif()
  if(EXISTS \"\${quillon_cases}\")
    include(\"\${quillon_cases}\")
  else()
    add_test(${program}_NOT_LISTED [==[${CMAKE_COMMAND}]==] -E false)
  endif()
else()
  add_test(${program}_NOT_BUILT [==[${CMAKE_COMMAND}]==] -E false)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  set_property(GLOBAL APPEND PROPERTY QUILLON_TEST_PROGRAMS ${program})
endfunction()

# Writes each program's rules once every fragment has been read.
function(_quillon_write_test_rules)
  get_property(programs GLOBAL PROPERTY QUILLON_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(rules GLOBAL PROPERTY QUILLON_TEST_RULES_${program})
    set(content "# source|labels|timeout|serial, in declaration order\nset(quillon_rules\n")
    foreach(rule IN LISTS rules)
      string(APPEND content "  [==[${rule}]==]\n")
    endforeach()
    string(APPEND content ")\n")
    set(file ${CMAKE_BINARY_DIR}/tests/cases/${program}_rules.cmake)
    # Rewritten only when it changes, so an unchanged configure does not force a new listing.
    if(EXISTS ${file})
      file(READ ${file} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL content)
      file(WRITE ${file} "${content}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _quillon_write_test_rules)

# ---------------------------------------------------------------------------------------------
# Benchmarks and fuzz targets

# quillon_bench(NAME SOURCES ... LIBS ...)
# quillon_bench_support(<fragment> ...)
# Test support a benchmark borrows (tests/support/<fragment>.cmake). A build without tests (the
# release preset) has not defined it yet; each fragment guards itself against a second inclusion.
macro(quillon_bench_support)
  foreach(_quillon_fragment ${ARGN})
    include(${PROJECT_SOURCE_DIR}/tests/support/${_quillon_fragment}.cmake)
  endforeach()
endmacro()

function(quillon_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${Q_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # tests/ for the test support a benchmark borrows, bench/ for what benchmarks share (common/).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${Q_LIBS} benchmark::benchmark)
endfunction()

# quillon_fuzz(NAME SOURCES ... LIBS ... [SECONDS n])
# A libFuzzer target, plus a bounded CTest run of it so `make test` exercises it. A seeds/
# folder beside the calling CMakeLists.txt starts the corpus.
function(quillon_fuzz name)
  cmake_parse_arguments(Q "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_SECONDS)
    set(Q_SECONDS ${QUILLON_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${Q_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${Q_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUILLON_FUZZERS ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
    # Known-good inputs start the corpus, so the run goes past the first checks at once.
    file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/seeds/ DESTINATION ${corpus})
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${Q_SECONDS} -rss_limit_mb=2048
                   -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz
                       FIXTURES_REQUIRED ${name}_corpus)
  add_test(NAME ${name}_corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
  set_tests_properties(${name}_corpus PROPERTIES FIXTURES_SETUP ${name}_corpus)
endfunction()
