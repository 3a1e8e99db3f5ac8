# SPDX-License-Identifier: GPL-3.0-or-later
# Settings every target of ours links: the language level, warnings, sanitizers.
# Warnings stop the build only where asked (scripts/test and CI): a packager's compiler may warn
# where ours does not, and that should not stop a release build.
option(SHELFWISE_WERROR "Treat compiler warnings as errors" OFF)
add_library(shelfwise_common INTERFACE)
target_compile_features(shelfwise_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(shelfwise_common INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor)
# GCC 12 and 13 warn of overlapping copies inside libstdc++'s own string code once it is inlined at
# -O2/-O3 (GCC bugs 105329 and 105651): false reports on ordinary string assignments.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
  target_compile_options(shelfwise_common INTERFACE -Wno-restrict)
endif()
if(SHELFWISE_WERROR)
  target_compile_options(shelfwise_common INTERFACE -Werror)
endif()
if(SHELFWISE_SANITIZE)
  target_compile_options(shelfwise_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(shelfwise_common INTERFACE -fsanitize=address,undefined)
endif()
# A fuzzing build (clang) instruments every library for coverage, so that the fuzzer steers through
# the code under test and not only through its own entry function.
if(SHELFWISE_FUZZ)
  target_compile_options(shelfwise_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(shelfwise_common INTERFACE -fsanitize=address,undefined)
endif()
set(SHELFWISE_SOURCE_DIR ${PROJECT_SOURCE_DIR} CACHE INTERNAL "")

# shelfwise_add_test(NAME name SOURCES ... LIBS ... LABELS ...)
# One GoogleTest executable per library, its cases registered one by one.
function(shelfwise_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # The sanitizer pass builds only the pure unit-test programs.
  if("unit" IN_LIST T_LABELS)
    if(NOT TARGET shelfwise_unit_tests)
      add_custom_target(shelfwise_unit_tests)
    endif()
    add_dependencies(shelfwise_unit_tests ${T_NAME})
  endif()
  target_link_libraries(${T_NAME} PRIVATE shelfwise_common ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test support shared by every folder (tests/support).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${T_NAME} PRIVATE
    SHELFWISE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SHELFWISE_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    SHELFWISE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # List-valued properties (several labels, several variables) do not survive the discovery
  # step's command line, so they are set by a script that CTest includes after the discovered
  # tests, over the list of test names discovery leaves behind.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS PROPERTIES TIMEOUT ${T_TIMEOUT})
  set(props "LABELS [==[${T_LABELS}]==]")
  if(T_FIXTURES)
    string(APPEND props " FIXTURES_REQUIRED [==[${T_FIXTURES}]==]")
  endif()
  if(T_ENVIRONMENT)
    string(APPEND props " ENVIRONMENT [==[${T_ENVIRONMENT}]==]")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${script} "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# shelfwise_add_library(name DEPS ...): one static library per folder, made of every .cpp in it.
# A folder without sources yet makes an INTERFACE library, so layers above can already link it.
function(shelfwise_add_library name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC shelfwise_common ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE shelfwise_common ${L_DEPS})
  endif()
  shelfwise_public_headers(${name})
endfunction()

# shelfwise_public_headers(target [DIR name] [HEADERS h...]): makes the headers of the current
# src/ folder (or only the ones named) includable as <folder/header.h> by the target and by what
# links it, and by nothing else, so a library includes only the libraries it links. There is no
# include path to src/ itself: each header is reached through a one-line forwarding header in
# the build tree (a symbolic link to the folder would need privileges on Windows).
function(shelfwise_public_headers target)
  cmake_parse_arguments(H "" "DIR" "HEADERS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT H_DIR)
    set(H_DIR ${folder})
  endif()
  if(NOT H_HEADERS)
    file(GLOB H_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set(dir ${PROJECT_BINARY_DIR}/include/${H_DIR})
  foreach(header IN LISTS H_HEADERS)
    set(forward "// Generated by CMake (shelfwise_public_headers).\n#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
    set(file ${dir}/${folder}/${header})
    set(old "")
    if(EXISTS ${file})
      file(READ ${file} old)
    endif()
    if(NOT old STREQUAL forward) # rewritten only when it changes, so nothing rebuilds for it
      file(WRITE ${file} "${forward}")
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()

# shelfwise_add_fuzzer(NAME name SOURCES ... LIBS ...): a libFuzzer target (SHELFWISE_FUZZ builds).
# scripts/fuzz builds them all (target shelfwise_fuzzers) and runs each from its seed corpus in
# tests/fuzz-corpus/<name>.
function(shelfwise_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE shelfwise_common ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(NOT TARGET shelfwise_fuzzers)
    add_custom_target(shelfwise_fuzzers)
  endif()
  add_dependencies(shelfwise_fuzzers ${F_NAME})
endfunction()

# The program's read-only files (VERSION, docs/CHANGELOG.md, the help page) in a "resources" folder
# beside a program's executable, where resource_folder() looks first, so a program run from the
# build folder finds them. Copied again whenever one of them changes.
function(shelfwise_copy_resources target)
  file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/resources.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_CURRENT_BINARY_DIR}/resources
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${CMAKE_CURRENT_BINARY_DIR}/resources
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${resource_files}
    COMMENT "Copying the program's resources beside ${target}")
  add_custom_target(${target}_resources ALL DEPENDS ${stamp})
  add_dependencies(${target} ${target}_resources)
endfunction()
