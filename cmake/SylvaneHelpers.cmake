# Small CMake helpers shared by every folder.

# Adds every immediate subfolder of DIR that holds a CMakeLists.txt, in name order.
function(sylvane_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Parsing gtest.h and the standard headers and optimising the test macros' code is most of a
# suite's compile time. So every suite reuses one precompiled header, and the suites' own code is
# built at -O0, where instrumenting and then optimising the test macros' code took half of the
# sanitizer build (the code under test keeps the build's level; the sanitizers check unoptimised
# code no less). The header is built by a gtest executable of its own, so that its flags
# (position-independent executable code, sanitizers, optimisation) are exactly those of the
# suites.
function(sylvane_test_optimisation target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

function(sylvane_test_pch)
  if(TARGET sylvane_test_pch)
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/sylvane_test_pch.cpp)
  file(WRITE ${main} "// Holds the precompiled header every test suite reuses.\n")
  add_executable(sylvane_test_pch ${main})
  target_link_libraries(sylvane_test_pch PRIVATE GTest::gtest GTest::gtest_main)
  sylvane_test_optimisation(sylvane_test_pch)
  target_precompile_headers(sylvane_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstring> <functional> <map> <memory>
    <sstream> <string> <vector>)
endfunction()

# One GoogleTest executable per *_test.cpp file in the current folder, each linked with LIBS.
# Every test case has one label: LABEL (default `unit`) for the folder; `plugin-run` for the
# suites named in PLUGIN_RUNS (file base names), which load the simulated host; `slow` instead for
# the cases matching a GoogleTest filter pattern of SLOW, so that `ctest -LE slow` is the quick
# pass. A slow case runs in its own process, as a CTest test of its own name. The other cases of
# a suite run together in one process, a CTest test named after the executable: most take
# milliseconds, and starting a process for each cost several times more than the cases
# themselves, most of all under the sanitizers. Host-loading cases share a process too, since
# every load brings a fresh host and plug-in module (the previous ones are unloaded) and every
# case works in a temporary folder of its own. GoogleTest's output names every case it runs and
# lists the failed ones. The cases matching a pattern of ALONE keep a process of their own too:
# they test state that an earlier case of the process would have set up already. The suites
# named in OPTIMISED instantiate the same heavy templates (Eigen's products) as the code under
# test; the linker keeps one copy of each, the suite's, so under the sanitizers the code under
# test would run it unoptimised, tens of times slower: they are built at -O1 there.
function(sylvane_add_gtests)
  cmake_parse_arguments(ARG "" "LABEL;PREFIX" "LIBS;PLUGIN_RUNS;SLOW;ALONE;OPTIMISED" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  list(JOIN ARG_SLOW ":" slow_filter)
  list(JOIN ARG_ALONE ":" alone_filter)
  set(apart ${ARG_SLOW} ${ARG_ALONE})
  list(JOIN apart ":" apart_filter)
  sylvane_test_pch()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(base ${src} NAME_WE)
    set(target ${ARG_PREFIX}${base})
    set(label ${ARG_LABEL})
    if(base IN_LIST ARG_PLUGIN_RUNS)
      set(label plugin-run)
    endif()
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    if(SYLVANE_SANITIZE AND base IN_LIST ARG_OPTIMISED)
      # Without the header, which is built at -O0.
      target_compile_options(${target} PRIVATE -O1)
    else()
      sylvane_test_optimisation(${target})
      target_precompile_headers(${target} REUSE_FROM sylvane_test_pch)
    endif()
    target_compile_definitions(${target} PRIVATE
      SYLVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      SYLVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(quick_filter "")
    if(apart_filter)
      set(quick_filter "--gtest_filter=-${apart_filter}")
    endif()
    add_test(NAME ${target} COMMAND ${target} ${quick_filter})
    set_tests_properties(${target} PROPERTIES LABELS ${label})
    if(slow_filter)
      gtest_discover_tests(${target} TEST_FILTER "${slow_filter}"
                           PROPERTIES LABELS slow DISCOVERY_TIMEOUT 60)
    endif()
    if(alone_filter)
      gtest_discover_tests(${target} TEST_FILTER "${alone_filter}"
                           PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

# A fuzz target: with SYLVANE_FUZZ (clang) a real libFuzzer binary; otherwise a replay driver
# that feeds every file of CORPUS to the entry point, registered as a test so that the
# sanitizer build runs the corpus on every change.
function(sylvane_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(SYLVANE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    # `fuzz-targets` builds every fuzzer and nothing else; scripts/fuzz.sh finds each one's binary
    # and seed folder in fuzz-targets/<name>.txt.
    if(NOT TARGET fuzz-targets)
      add_custom_target(fuzz-targets)
    endif()
    add_dependencies(fuzz-targets ${name})
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
         "${CMAKE_CURRENT_BINARY_DIR}/${name}\n${ARG_CORPUS}\n")
  elseif(SYLVANE_TESTS)
    # The replay driver is the same for every target, so it is compiled once.
    if(NOT TARGET sylvane_fuzz_replay)
      add_library(sylvane_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} sylvane_fuzz_replay)
    add_test(NAME ${name}.corpus COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz)
  endif()
endfunction()

# One Google Benchmark executable per *_bench.cpp file in the current folder.
function(sylvane_add_benchmarks)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src ${sources})
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    target_link_libraries(${base} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  endforeach()
endfunction()

# A static library NAME from every .cpp file of the current folder (an interface library while
# the folder has none). Headers are included from the project root: #include "numerics/x.h".
function(sylvane_add_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
include(SylvanePlugin)

# A suite of runs of PLUGIN through the simulated host whose C library calls (the rest of the
# arguments) stand in for the C library's in the modules it loads too.
function(sylvane_interposed_calls target plugin)
  set(calls ${ARGN})
  list(TRANSFORM calls PREPEND "LINKER:--export-dynamic-symbol=")
  target_link_options(${target} PRIVATE ${calls})
  target_link_libraries(${target} PRIVATE hostsim_loader ${CMAKE_DL_LIBS})
  add_dependencies(${target} ${plugin} sylvane-hosts)
endfunction()

# A suite of killed runs (tests/support/killed_run.h): the calls that rename, link, remove or write
# a file.
function(sylvane_killed_run_suite target plugin)
  sylvane_interposed_calls(${target} ${plugin} rename renameat renameat2 link linkat unlink unlinkat remove
                           write pwrite pwrite64 writev)
endfunction()

# A suite whose flushes, removals and sleeps the test makes fail, watches or skips
# (tests/support/interposed_calls.h).
function(sylvane_interposing_suite target plugin)
  sylvane_interposed_calls(${target} ${plugin} fsync fdatasync unlink nanosleep clock_nanosleep)
endfunction()
