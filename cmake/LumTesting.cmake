# Test helpers shared by every folder.
enable_testing()
# The fuzz preset builds only this target (tests stay configured, unbuilt).
add_custom_target(lum_fuzzers)
if(LUM_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# lum_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>])
# Builds a GoogleTest binary and registers each test case with CTest.
function(lum_add_gtest name)
  if(NOT LUM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    TEST_PREFIX "${name}.")
endfunction()

# lum_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [SECONDS <s>])
# libFuzzer target, only in the fuzz preset (clang); CTest runs it for a bounded time.
function(lum_add_fuzzer name)
  if(NOT LUM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(lum_fuzzers ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 ${ARG_ARGS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
endfunction()
