# Shared build helpers.

# Warnings and sanitizers for every target of the project (never for third-party code).
add_library(vorna_options INTERFACE)
target_compile_options(vorna_options INTERFACE -Wall -Wextra -Wpedantic)
if(VORNA_WERROR)
  target_compile_options(vorna_options INTERFACE -Werror)
endif()
if(VORNA_SANITIZE)
  target_compile_options(vorna_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(vorna_options INTERFACE -fsanitize=address,undefined)
endif()

function(vorna_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# vorna_library(name SOURCES ... [DEPS ...])
# A module library named vorna_<name>; headers are included as "<module>/<file>.h" from src/.
function(vorna_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vorna_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vorna_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(vorna_${name} PUBLIC ${ARG_DEPS} PRIVATE vorna_options)
endfunction()

# vorna_test(name SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES <name> <value> ...])
# One GoogleTest executable; every test case becomes its own CTest entry (with the given properties).
function(vorna_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main vorna_options)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    VORNA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VORNA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}" ${ARG_PROPERTIES})
endfunction()

# vorna_bench(name SOURCES ... [DEPS ...])
function(vorna_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark vorna_options)
endfunction()
