# Shared build helpers.

set(WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
# GCC 12 warns -Wrestrict inside libstdc++'s own string concatenation at -O2
# (GCC bug 105329), never about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND WARNING_FLAGS -Wno-restrict)
endif()
if(KEWO_WERROR)
  list(APPEND WARNING_FLAGS -Werror)
endif()

if(KEWO_FUZZ)
  set(KEWO_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_compile_options(${KEWO_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Sanitizer builds instrument every target made from here on; a target that
# must stay uninstrumented calls unsanitized() (see below).
set(KEWO_SANITIZE_COMPILE -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(KEWO_SANITIZE_LINK -fsanitize=address,undefined)
if(KEWO_SANITIZE)
  if(KEWO_FUZZ)
    message(FATAL_ERROR "KEWO_SANITIZE and KEWO_FUZZ are separate builds")
  endif()
  add_compile_options(${KEWO_SANITIZE_COMPILE})
  add_link_options(${KEWO_SANITIZE_LINK})
endif()

# unsanitized(TARGET)
# Keeps one target free of the sanitizer flags: code loaded into a process
# that is not instrumented (a web process extension) cannot use the
# sanitizer runtime. Every static library such a target links must be
# unsanitized too; a sanitized object slipping in fails the link here
# (undefined __asan_ or __ubsan_ symbols) instead of the load at run time.
function(unsanitized target)
  if(NOT KEWO_SANITIZE)
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options)
    list(REMOVE_ITEM options ${KEWO_SANITIZE_COMPILE})
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
  endif()
  get_target_property(options ${target} LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options ${KEWO_SANITIZE_LINK})
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS ${options})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# code_library(NAME SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
# A static library whose headers are included as "platform/..." or "src/..."
# from the repository root.
function(code_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${WARNING_FLAGS})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# kewo_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV k=v ...])
# A GoogleTest executable registered with ctest as one test. Skipped in fuzz builds.
function(kewo_test name)
  if(KEWO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} kewo_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KEWO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KEWO_BUILD_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# kewo_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir])
# A libFuzzer target, built only in fuzz builds; ctest runs it over its seed
# corpus plus a short bounded exploration.
function(kewo_fuzzer name)
  if(NOT KEWO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${WARNING_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=30 -runs=200000 -timeout=10 ${work} ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()
if(KEWO_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
