# Off by default: a user's or packager's build must not fail on a warning a newer compiler
# adds. Developers and CI turn it on (scripts/setup.sh, .ci/run).
option(BORVISTA_WERROR "Treat compiler warnings in Borvista's own targets as errors" OFF)

# Warnings for our own targets only (PRIVATE: they never reach consumers).
function(borvista_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                                           $<$<BOOL:${BORVISTA_WERROR}>:-Werror>)
endfunction()

# borvista_add_test(NAME source... [LIBS lib...] [WINDOWS])
# One GoogleTest executable, registered with CTest. WINDOWS runs it on Qt's offscreen
# platform, so window tests need no display.
function(borvista_add_test name)
  cmake_parse_arguments(ARG "WINDOWS" "" "LIBS" ${ARGN})
  if(ARG_WINDOWS)
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/ui/window_test_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest Qt6::Widgets)
  else()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  borvista_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  if(ARG_WINDOWS)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
