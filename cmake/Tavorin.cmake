# Small helpers shared by every folder's CMakeLists.txt.

# tavorin_add_subdirs(a b c): add each listed folder that has a CMakeLists.txt.
function(tavorin_add_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tavorin_add_all_subdirs(): add every folder below this one that has a
# CMakeLists.txt; folders without one are searched further down, so a new
# part of the tree joins the build without editing a shared file.
function(tavorin_add_all_subdirs)
  _tavorin_scan(${CMAKE_CURRENT_SOURCE_DIR} "")
endfunction()
function(_tavorin_scan root rel)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${root}/${rel} ${root}/${rel}/*)
  list(SORT entries)
  foreach(e ${entries})
    set(sub "${rel}${e}")
    if(IS_DIRECTORY ${root}/${sub} AND NOT e MATCHES "^\\.")
      if(EXISTS ${root}/${sub}/CMakeLists.txt)
        add_subdirectory(${sub})
      else()
        _tavorin_scan(${root} "${sub}/")
      endif()
    endif()
  endforeach()
endfunction()

# tavorin_add_gtest(name SOURCES ... LIBS ... [NETNS] [LABELS ...] [TIMEOUT s]
#                   [SHARDS n])
# One GoogleTest program registered with CTest as one test (with SHARDS, as
# n tests name_0 .. name_<n-1>, each running its share of the cases through
# GoogleTest's sharding, so a long program runs in parallel and each share
# has the whole TIMEOUT). Every program
# sees the shared test support (tests/support). NETNS programs link the
# network-namespace harness, which supplies main() and re-runs the program
# inside a private network namespace.
#
# Labels CI selects by:
#   threads  the program starts threads of the library, the program or the
#            platform layer (its own or in the code it tests): the
#            ThreadSanitizer leg runs every one of them
#   scale    sizes and time bounds meant for optimised code (in full only
#            with TAVORIN_OPTIMISED=1)
# Each label also gets a build target, tests_<label>, that builds exactly
# the programs it selects.
function(tavorin_add_gtest name)
  cmake_parse_arguments(T "NETNS" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NETNS)
    target_link_libraries(${name} PRIVATE ${T_LIBS} test_support netns_harness GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest_main GTest::gmock)
  endif()
  target_compile_options(${name} PRIVATE ${TAVORIN_TEST_PROGRAM_FLAGS})
  if(TAVORIN_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # gcc takes a fixture in an anonymous namespace of an included file for
    # one another file's type could not name; one program is one file here.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(TARGET tavorin_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM tavorin_gtest_pch)
    target_compile_options(${name} PRIVATE -fPIC "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;-Wno-stringop-overflow>")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SHARDS AND T_SHARDS GREATER 1)
    set(tests)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_${i} COMMAND ${name})
      set_tests_properties(${name}_${i} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
      list(APPEND tests ${name}_${i})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
    foreach(label ${T_LABELS})
      if(NOT TARGET tests_${label})
        add_custom_target(tests_${label})
      endif()
      add_dependencies(tests_${label} ${name})
    endforeach()
    # Without the long tests the exhaustive programs are not built by
    # default (their tests stay registered under the "long" label).
    if("long" IN_LIST T_LABELS AND NOT TAVORIN_LONG_TESTS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endif()
  # An optimised leg that only runs what needs optimised code builds only
  # that by default (the others stay registered and can be built by name).
  if(NOT TAVORIN_ALL_TEST_PROGRAMS AND NOT "long" IN_LIST T_LABELS AND NOT "scale" IN_LIST T_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# tavorin_add_fuzzer(name SOURCES ... LIBS ... [CORPUS dir] [RUNS n])
# A libFuzzer target; with clang it is also run for a bounded number of
# inputs as a test.
function(tavorin_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT TAVORIN_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  # A test run is a short check of the committed corpus and some new inputs,
  # not a fuzzing campaign: run the target by hand for that.
  set(args -runs=${F_RUNS} -max_total_time=${TAVORIN_FUZZ_TEST_SECONDS} -rss_limit_mb=2048)
  if(F_CORPUS)
    # Run over a scratch copy so the committed seeds stay as they are.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME ${name}
             COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && exec \"$0\" \"$@\" '${work}'"
                     $<TARGET_FILE:${name}> ${args})
  else()
    add_test(NAME ${name} COMMAND ${name} ${args})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# Warnings are set per target, on the project's own targets only (found
# libraries such as GoogleTest and Qt bring their own flags and are not
# ours to fix). tavorin_warnings(target) gives one target the set;
# tavorin_warnings_for_tree() gives it to every target this build defines,
# so a new folder's libraries, programs and tests get it without a line of
# their own. With TAVORIN_WERROR every warning is an error.
set(TAVORIN_WARNING_FLAGS -Wall -Wextra -Wvla -Wimplicit-fallthrough -Wmissing-declarations
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
set(TAVORIN_GNU_WARNING_FLAGS -Wduplicated-cond)
function(tavorin_warnings target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  set(flags ${TAVORIN_WARNING_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND flags ${TAVORIN_GNU_WARNING_FLAGS})
  endif()
  if(TAVORIN_WERROR)
    list(APPEND flags -Werror)
  endif()
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

function(tavorin_warnings_for_tree)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      tavorin_warnings(${t})
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
endfunction()
