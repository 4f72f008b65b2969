# Warnings for every target of the project; errors in CI.
function(nyra_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(NYRA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A unit-test executable registered with CTest, with the helpers every test may use
# (test-support's temporary folders, environment and platform helpers). SERIAL: its tests run
# while no other test does. Each test is a CTest test of its own, but on Windows (see below).
function(nyra_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS" ${ARGN})
  set(serial "")
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} nyra_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  nyra_target_warnings(${name})
  # GoogleTest's and the standard library's headers, parsed once per test executable instead of
  # once per file: most of a test file's compile time.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <chrono> <cstdint>
                            <filesystem> <functional> <map> <memory> <optional> <string> <vector>)
  if(NYRA_PLATFORM STREQUAL "windows")
    # Under Wine every process start costs about a second: each test program runs once, all its
    # tests in one process (GoogleTest names each failing test in the output), instead of once
    # per test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1200 ${serial})
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${serial})
  endif()
endfunction()

# A library made of <dir>/src/**.cpp (with the backends of the build's platform only, see
# platform.cmake) with public <dir>/include, and its tests <dir>/tests/*_test.cpp with those of
# the platform, <dir>/tests/backends/<platform>/*_test.cpp. Backend files include the library's
# internal headers from <dir>/src.
function(nyra_glob_library name)
  cmake_parse_arguments(L "" "" "LIBS;TEST_LIBS" ${ARGN})
  nyra_platform_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR}/src RECURSE)
  add_library(${name} ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  nyra_target_warnings(${name})
  if(NYRA_BUILD_TESTS)
    # Portable tests, and those of the build's platform (tests/backends/<platform>/).
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/tests/backends/${NYRA_PLATFORM}/*_test.cpp)
    if(tsrcs)
      nyra_add_test(${name}_tests SOURCES ${tsrcs} LIBS ${name} ${L_TEST_LIBS})
    endif()
  endif()
endfunction()
