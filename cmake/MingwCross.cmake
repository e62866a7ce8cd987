# Cross-compiling small Windows programs with mingw-w64 beside the native build. CMake drives one
# toolchain per project, so the Windows programs are custom commands, not targets of a second toolchain.
include_guard(GLOBAL)

find_program(VORNA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(VORNA_MINGW_WINDRES NAMES x86_64-w64-mingw32-windres)

# vorna_mingw_executable(<target> OUTPUT <file.exe> SOURCES ... [INCLUDE_DIRS ...] [DEPENDS ...] [WINDOWED]
#                        [RESOURCE <file.rc> RESOURCE_DIRS ... RESOURCE_DEPENDS ...])
# Makes <target>, part of ALL, that builds a statically linked 64-bit Windows program, so the result
# runs without any mingw runtime DLL. The target's VORNA_EXECUTABLE property holds the file path.
function(vorna_mingw_executable target)
  cmake_parse_arguments(ARG "WINDOWED" "OUTPUT;RESOURCE" "SOURCES;INCLUDE_DIRS;DEPENDS;RESOURCE_DIRS;RESOURCE_DEPENDS" ${ARGN})
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND sources "${source}")
  endforeach()

  set(objects)
  if(ARG_RESOURCE)
    get_filename_component(rc "${ARG_RESOURCE}" ABSOLUTE)
    set(res "${CMAKE_CURRENT_BINARY_DIR}/${target}.res.o")
    set(include_dirs)
    foreach(dir IN LISTS ARG_RESOURCE_DIRS)
      list(APPEND include_dirs "--include-dir=${dir}")
    endforeach()
    add_custom_command(OUTPUT "${res}"
      COMMAND "${VORNA_MINGW_WINDRES}" ${include_dirs} -O coff -i "${rc}" -o "${res}"
      DEPENDS "${rc}" ${ARG_RESOURCE_DEPENDS}
      COMMENT "Compiling Windows resources of ${target}" VERBATIM)
    list(APPEND objects "${res}")
  endif()

  set(flags -std=c++23 -O2 -Wall -Wextra -Wpedantic -municode -static -s -DUNICODE -D_UNICODE)
  if(VORNA_WERROR)
    list(APPEND flags -Werror)
  endif()
  if(ARG_WINDOWED)
    list(APPEND flags -mwindows)
  endif()
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND flags "-I${dir}")
  endforeach()
  get_filename_component(output_dir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND "${VORNA_MINGW_CXX}" ${flags} ${sources} ${objects} -o "${ARG_OUTPUT}"
    DEPENDS ${sources} ${objects} ${ARG_DEPENDS}
    COMMENT "Cross-compiling ${ARG_OUTPUT}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT}")
  set_target_properties(${target} PROPERTIES VORNA_EXECUTABLE "${ARG_OUTPUT}")
endfunction()
