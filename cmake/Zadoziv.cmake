# Shared build helpers: every folder of src/ is one static library, every
# folder of tests/, bench/ and fuzz/ one executable.

set(ZADOZIV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# Files compiled together as one unit see each other's file-local names: a header's class
# that picks up a neighbour's file-local type in place of the one it means is an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ZADOZIV_WARNINGS -Werror=subobject-linkage)
endif()

# The build links some 150 programs and test plug-ins, most against the same large static
# libraries; gold (binutils, beside the default linker) links them in about a third of
# the time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=gold" ZADOZIV_HAVE_GOLD)
  if(ZADOZIV_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

if(ZADOZIV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZADOZIV_TSAN)
  if(ZADOZIV_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined: use one preset or the other.")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ZADOZIV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "The fuzz build needs clang 16 or later: configure with "
      "-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 (or use the fuzz preset).")
  endif()
  # libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in
  # full; clang 16 implements what <expected> needs but still announces the older value.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  # Every object is instrumented for coverage; the fuzz executables add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Target name of a src/ folder: "audio-io" -> zadoziv_audio_io, "video/h264" -> zadoziv_video_h264.
function(zadoziv_target_name out folder)
  string(REPLACE "/" "_" n "${folder}")
  string(REPLACE "-" "_" n "${n}")
  set(${out} "zadoziv_${n}" PARENT_SCOPE)
endfunction()

# zadoziv_library(<folder> [RECURSE] [DEPS targets...] [EXCLUDE files...] [ALONE files...])
# Builds every .cpp of the current folder (not of sub-folders, unless RECURSE) into one
# static library.
function(zadoziv_library folder)
  cmake_parse_arguments(A "RECURSE" "" "DEPS;EXCLUDE;PRIVATE_DEPS;ALONE" ${ARGN})
  zadoziv_target_name(target "${folder}")
  if(A_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  foreach(x IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${x}")
  endforeach()
  add_library(${target} STATIC ${sources})
  # A library's files share most of their headers (parsing them is most of the compile
  # time): built eight files to a unit, a library compiles in about half the time.
  # ALONE names files compiled on their own: those whose file-local names a neighbour also
  # uses, and those a fuzz or bench program compiles in itself (linked from a batch, they
  # would be defined twice).
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(x IN LISTS A_ALONE)
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/${x}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${ZADOZIV_WARNINGS})
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# zadoziv_test(<name> SOURCES files... DEPS targets...)
# One GoogleTest executable; its cases are listed to ctest when the tests run.
function(zadoziv_test name)
  cmake_parse_arguments(A "NO_UNITY" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(target "test_${name}")
  add_executable(${target} ${A_SOURCES})
  # Test code is mostly parsing templates: optimising it fully costs build time and buys
  # nothing, as the code under test is in the libraries, built with the full optimisation.
  # -Og compiles a quarter faster than -O1 and the suite runs as fast.
  target_compile_options(${target} PRIVATE ${ZADOZIV_WARNINGS} $<$<CONFIG:Release>:-Og>)
  target_link_libraries(${target} PRIVATE ${A_DEPS} zadoziv_testsupport GTest::gtest GTest::gmock)
  if(TARGET zadoziv_test_pch)
    target_precompile_headers(${target} REUSE_FROM zadoziv_test_pch)
  endif()
  # Test files are compiled a few at a time as one unit: they share most of their headers,
  # so this roughly halves the time spent compiling tests. NO_UNITY keeps one unit per file
  # for executables whose files use the same names for their file-local helpers.
  if(ZADOZIV_TEST_UNITY AND NOT A_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # The test's limit is handed down too: its waits for the services it starts (X servers,
  # JACK servers, window managers) last as long as it allows (see testing::service_wait).
  set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT "ZADOZIV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    ENVIRONMENT_MODIFICATION "ZADOZIV_TEST_TIMEOUT=set:${A_TIMEOUT}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES ${props})
endfunction()

# zadoziv_bench(<name> SOURCES files... DEPS targets...)
function(zadoziv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${ZADOZIV_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()

# zadoziv_fuzz(<name> SOURCES files... DEPS targets...)
# In the fuzz build, one libFuzzer executable fuzz_<name>. In the normal build, the same
# sources as the object library fuzz_<name>, with the entry points renamed, for the one
# replay program of fuzz/CMakeLists.txt that runs every target over its seeds.
function(zadoziv_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(ZADOZIV_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  add_library(fuzz_${name} OBJECT ${A_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE ${ZADOZIV_WARNINGS} $<$<CONFIG:Release>:-Og>)
  target_compile_definitions(fuzz_${name} PRIVATE LLVMFuzzerTestOneInput=zadoziv_fuzz_run_${name}
    LLVMFuzzerInitialize=zadoziv_fuzz_init_${name})
  target_include_directories(fuzz_${name} PRIVATE "${ZADOZIV_FUZZ_INCLUDE}")
  target_link_libraries(fuzz_${name} PUBLIC ${A_DEPS})
  set(init OFF)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(path "${src}" ABSOLUTE)
    file(READ "${path}" text)
    string(FIND "${text}" "LLVMFuzzerInitialize" at)
    if(at GREATER -1)
      set(init ON)
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZADOZIV_FUZZ_TARGETS "${name}")
  if(init)
    set_property(GLOBAL APPEND PROPERTY ZADOZIV_FUZZ_INITS "${name}")
  endif()
endfunction()
