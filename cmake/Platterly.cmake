# platterly_package(<name> [DEPS pkg...] [LIBS target...] [TEST_LIBS target...])
#
# One engine package per folder: every .cpp that is not a test, benchmark or
# fuzz target goes into the static library platterly_<name>; every *_test.cpp
# into the test program <name>_test, which CTest runs (with PLATTERLY_TESTS);
# every *_fuzz.cpp into a fuzz program (with PLATTERLY_FUZZ). DEPS names
# other engine packages (without the prefix), LIBS outside libraries.
set(PLATTERLY_TESTDATA "${PROJECT_SOURCE_DIR}/testdata")

# platterly_fuzz_targets(<library>...)
#
# With PLATTERLY_FUZZ, every *_fuzz.cpp of the current folder becomes a
# libFuzzer program of the same name that links the libraries given. The
# programs' seeds live in testdata/fuzz/<name>/; scripts/fuzz finds and runs
# them.
function(platterly_fuzz_targets)
  if(NOT PLATTERLY_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp")
  foreach(f IN LISTS fuzzers)
    get_filename_component(fname "${f}" NAME_WE)
    add_executable(${fname} "${f}")
    target_link_libraries(${fname} PRIVATE ${ARGN})
    # The programs' shared checks: testing/fuzz/check.h.
    target_include_directories(${fname} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY PLATTERLY_FUZZERS ${fname})
  endforeach()
endfunction()

function(platterly_package name)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(deps "")
  foreach(d IN LISTS P_DEPS)
    list(APPEND deps platterly_${d})
  endforeach()
  if(srcs)
    add_library(platterly_${name} STATIC ${srcs})
    target_include_directories(platterly_${name} PUBLIC "${PROJECT_SOURCE_DIR}/engine")
    target_link_libraries(platterly_${name} PUBLIC ${deps} ${P_LIBS} fmt::fmt)
  else()
    add_library(platterly_${name} INTERFACE)
    target_include_directories(platterly_${name} INTERFACE "${PROJECT_SOURCE_DIR}/engine")
    target_link_libraries(platterly_${name} INTERFACE ${deps} ${P_LIBS} fmt::fmt)
  endif()
  if(tests AND PLATTERLY_TESTS)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE platterly_${name} ${P_TEST_LIBS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE PLATTERLY_TESTDATA="${PLATTERLY_TESTDATA}")
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endif()
  platterly_fuzz_targets(platterly_${name})
endfunction()

# platterly_automoc(<target>)
#
# Turns on AUTOMOC for a Qt target whose sources are globbed. CMake's moc step
# only knows the headers it parsed last time, so a header added to an existing
# build tree was never run through moc (links then fail on a missing vtable).
# Adding a file re-runs the configuration (CONFIGURE_DEPENDS); when the
# folder's list of headers changed, the moc step's stamp is removed here so
# that the step runs again.
function(platterly_automoc target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  string(SHA1 digest "${headers}")
  set(key PLATTERLY_AUTOMOC_HEADERS_${target})
  if(NOT "${digest}" STREQUAL "${${key}}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    set(${key} "${digest}" CACHE INTERNAL "")
  endif()
endfunction()
