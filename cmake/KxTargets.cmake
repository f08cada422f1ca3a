# Shared helpers for the tree's targets.

# Warnings as errors for our own code only; third-party headers come in as system includes.
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# kx_library(<name> [SHARED] [LINK <libs>...])
# A library made of every .cpp in the current folder (not its subfolders); static unless SHARED.
function(kx_library name)
  cmake_parse_arguments(ARG "SHARED" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  kx_warnings(${name})
endfunction()

# kx_tests(<name> LINK <libs>... [PROPERTIES <test properties>...])
# One GoogleTest program from every .cpp in the current folder's tests/ directory, with the
# test support of testsupport/. Tests find their fixtures through KX_TEST_DATA (the tests/data
# folder); PROPERTIES go to every test case (a ctest fixture they need, for example).
function(kx_tests name)
  if(NOT KX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINK;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  kx_warnings(${name})
  # g++ 12's optimiser reports out-of-bounds copies inside std::vector's own insert and copy when
  # tests build small byte vectors; they stay warnings in test programs, errors everywhere else.
  target_compile_options(${name} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow)
  include(GoogleTest)
  if(ARG_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kx_benchmark(<name> SOURCES <files>... LINK <libs>...)
function(kx_benchmark name)
  if(NOT KX_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark benchmark::benchmark_main)
  kx_warnings(${name})
endfunction()

# kx_fuzzer(<name> SOURCES <files>... LINK <libs>... [CORPUS <dir>])
# Built only in the fuzz configuration; each one also becomes a short bounded test there.
function(kx_fuzzer name)
  if(NOT KX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  kx_warnings(${name})
  # libFuzzer adds to its corpus folder, so it works on a copy in the build tree.
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
  file(MAKE_DIRECTORY ${corpus})
  if(ARG_CORPUS)
    file(COPY ${ARG_CORPUS}/ DESTINATION ${corpus})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} -max_total_time=20 -rss_limit_mb=2048 ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# kx_qt_test_leaks(<target>)
# A test program that runs Qt's GUI carries the leak checker's defaults for Qt in itself (the
# suppressions of app/lsan-qt.supp and the full malloc stacks they need), so they hold however it
# is started: through ctest or directly, as the shuffled runs start it.
function(kx_qt_test_leaks target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(generated ${CMAKE_BINARY_DIR}/testsupport/KxQtLeakDefaults.cpp)
  file(READ ${CMAKE_SOURCE_DIR}/app/lsan-qt.supp suppressions)
  file(CONFIGURE OUTPUT ${generated} CONTENT
"// Made by kx_qt_test_leaks from app/lsan-qt.supp.
extern \"C\" const char* __lsan_default_suppressions() {
    return R\"kx(@suppressions@)kx\";
}
extern \"C\" const char* __lsan_default_options() {
    return \"fast_unwind_on_malloc=0\";
}
" @ONLY)
  target_sources(${target} PRIVATE ${generated})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/app/lsan-qt.supp)
endfunction()
