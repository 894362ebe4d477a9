# Lists the cases of one GoogleTest program for CTest (run by ctest through the program's
# include file, see quillon_test in QuillonHelpers.cmake).
#
#   -D QUILLON_PROGRAM=<executable>   -D QUILLON_CASES=<file to write>
#   -D QUILLON_RULES=<rules file>     -D QUILLON_WORKING_DIR=<dir>   -D QUILLON_SHARED_DIR=<dir>
#
# Every case becomes one CTest test named like its gtest filter ("Suite.Name"), with the
# labels, timeout and serial flag of the source file that defines it. gtest's JSON listing
# says where each case is defined; the plain listing does not.

cmake_minimum_required(VERSION 3.25)

include(${QUILLON_RULES})  # sets quillon_rules

# Names of this run's own: two ctest runs that start together in one build list the same
# program at once, and neither may read or remove the other's files half made.
string(RANDOM LENGTH 16 run)
set(listing ${QUILLON_CASES}.${run}.json)
set(written ${QUILLON_CASES}.${run}.tmp)
execute_process(
  COMMAND ${QUILLON_PROGRAM} --gtest_list_tests --gtest_output=json:${listing}
  WORKING_DIRECTORY ${QUILLON_WORKING_DIR}
  TIMEOUT 60
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${listing})
  file(REMOVE ${listing})
  message(FATAL_ERROR "Listing the cases of ${QUILLON_PROGRAM} failed (${result}):\n${output}")
endif()
file(READ ${listing} json)

# Rules by file, and the first rule of each folder for cases defined in headers.
set(fallback "")
foreach(rule IN LISTS quillon_rules)
  string(REPLACE "|" ";" fields "${rule}")
  list(GET fields 0 source)
  list(SUBLIST fields 1 -1 properties)
  string(MAKE_C_IDENTIFIER "${source}" key)
  set(rule_${key} "${properties}")
  get_filename_component(folder ${source} DIRECTORY)
  string(MAKE_C_IDENTIFIER "${folder}" folder_key)
  if(NOT DEFINED folder_${folder_key})
    set(folder_${folder_key} "${properties}")
  endif()
  if(fallback STREQUAL "")
    set(fallback "${properties}")
  endif()
endforeach()

function(quote value out)
  set(open "[==[")
  set(close "]==]")
  set(equals "==")
  while(value MATCHES "\\]${equals}\\]")
    string(APPEND equals "=")
    set(open "[${equals}[")
    set(close "]${equals}]")
  endwhile()
  set(${out} "${open}${value}${close}" PARENT_SCOPE)
endfunction()

quote("${QUILLON_PROGRAM}" program)
quote("${QUILLON_WORKING_DIR}" working_dir)
quote("QUILLON_SHARED_DIR=${QUILLON_SHARED_DIR}" environment)
set(script "")
string(JSON suite_count LENGTH "${json}" testsuites)
math(EXPR last_suite "${suite_count} - 1")
foreach(s RANGE ${last_suite})
  if(suite_count EQUAL 0)
    break()
  endif()
  string(JSON suite GET "${json}" testsuites ${s})
  string(JSON suite_name GET "${suite}" name)
  string(JSON case_count LENGTH "${suite}" testsuite)
  math(EXPR last_case "${case_count} - 1")
  foreach(c RANGE ${last_case})
    string(JSON case GET "${suite}" testsuite ${c})
    string(JSON case_name GET "${case}" name)
    string(JSON file ERROR_VARIABLE no_file GET "${case}" file)
    set(properties "${fallback}")
    if(NOT no_file)
      string(MAKE_C_IDENTIFIER "${file}" key)
      get_filename_component(folder "${file}" DIRECTORY)
      string(MAKE_C_IDENTIFIER "${folder}" folder_key)
      if(DEFINED rule_${key})
        set(properties "${rule_${key}}")
      elseif(DEFINED folder_${folder_key})
        set(properties "${folder_${folder_key}}")
      endif()
    endif()
    list(GET properties 0 labels)
    list(GET properties 1 timeout)
    list(GET properties 2 serial)
    string(REPLACE "," ";" labels "${labels}")

    quote("${suite_name}.${case_name}" name)
    quote("--gtest_filter=${suite_name}.${case_name}" filter)
    string(APPEND script "add_test(${name} ${program} ${filter} --gtest_also_run_disabled_tests)\n")
    string(APPEND script "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${working_dir}"
                         " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] TIMEOUT ${timeout}"
                         " ENVIRONMENT ${environment}")
    if(NOT labels STREQUAL "")
      quote("${labels}" quoted_labels)
      string(APPEND script " LABELS ${quoted_labels}")
    endif()
    if(serial)
      string(APPEND script " RUN_SERIAL TRUE")
    endif()
    if(suite_name MATCHES "^DISABLED_" OR case_name MATCHES "^DISABLED_")
      string(APPEND script " DISABLED TRUE")
    endif()
    string(APPEND script ")\n")
  endforeach()
endforeach()

file(WRITE ${written} "${script}")
file(RENAME ${written} ${QUILLON_CASES})
file(REMOVE ${listing})
