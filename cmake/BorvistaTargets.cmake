# SPDX-License-Identifier: GPL-2.0-or-later
# Off by default: a user's or packager's build must not fail on a warning a newer compiler
# adds. Developers and CI turn it on (scripts/setup.sh, .ci/run).
option(BORVISTA_WERROR "Treat compiler warnings in Borvista's own targets as errors" OFF)

# Warnings for our own targets only (PRIVATE: they never reach consumers).
function(borvista_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                                           $<$<BOOL:${BORVISTA_WERROR}>:-Werror>)
endfunction()

# borvista_add_test(NAME source... [LIBS lib...] [WINDOWS] [SHARDS n])
# One GoogleTest executable, registered with CTest. WINDOWS runs it on Qt's offscreen
# platform, so window tests need no display; SHARDS registers it as n tests NAME_0 ...,
# each running its share of the cases, so that CTest can run them side by side.
function(borvista_add_test name)
  cmake_parse_arguments(ARG "WINDOWS" "SHARDS" "LIBS" ${ARGN})
  if(ARG_WINDOWS)
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/ui/window_test_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest Qt6::Widgets Qt6::Test)
  else()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  borvista_warnings(${name})
  if(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_tests_properties(${name}_${shard} PROPERTIES TIMEOUT 120 ENVIRONMENT
                           "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  if(ARG_WINDOWS)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# borvista_install_private_libdir(FILE): after FILE (relative to the installation prefix) is
# installed, the private library directory compiled into it becomes the installed one, for
# whatever prefix the install runs with (cmake --install --prefix, CPack).
set(BORVISTA_PRIVATE_LIBDIR_FIELD 256)
string(LENGTH "${BORVISTA_BUILD_LIBDIR}" length)
if(NOT length LESS BORVISTA_PRIVATE_LIBDIR_FIELD)
  message(FATAL_ERROR "The build folder's path is too long for the library directory field")
endif()

# borvista_private_libdir(TARGET): compiles the private library directory into TARGET.
function(borvista_private_libdir target)
  target_compile_definitions(${target} PRIVATE BORVISTA_BUILD_LIBDIR="${BORVISTA_BUILD_LIBDIR}"
                             BORVISTA_PRIVATE_LIBDIR_FIELD=${BORVISTA_PRIVATE_LIBDIR_FIELD})
endfunction()
function(borvista_install_private_libdir file)
  install(CODE "
    execute_process(
      COMMAND perl ${PROJECT_SOURCE_DIR}/cmake/set-private-libdir.pl ${BORVISTA_PRIVATE_LIBDIR_FIELD}
              ${BORVISTA_BUILD_LIBDIR} \"\${CMAKE_INSTALL_PREFIX}/${BORVISTA_PRIVATE_LIBDIR}\"
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
      COMMAND_ERROR_IS_FATAL ANY)")
endfunction()
