# The third-party libraries of the Windows build, compiled with mingw-w64 from Debian's own source
# packages (versions in WindowsDepsVersions.cmake). They are built once per toolchain and version set
# and kept outside the build folder, so every later build folder (and a fresh clone on this machine)
# reuses them; a machine without that cache builds them here, once.
#
# Sets VORNA_WINDOWS_PREFIX (the install prefix to find them in) and the target vorna_windows_deps,
# which the Windows build of the project depends on.
include_guard(GLOBAL)
include(ExternalProject)
include("${CMAKE_CURRENT_LIST_DIR}/WindowsDepsVersions.cmake")

set(toolchain "${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake")
find_program(VORNA_MINGW_CC NAMES x86_64-w64-mingw32-gcc-posix REQUIRED)
find_program(VORNA_MINGW_AR NAMES x86_64-w64-mingw32-gcc-ar-posix REQUIRED)
find_program(VORNA_MAKE NAMES make gmake REQUIRED)

# Both builds must run the same library code: the upstream version fetched for Windows is the one the
# native build links (the Debian revision may differ, see the versions file).
function(_vorna_upstream_version version out)
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

set(key_text "")
foreach(file "${CMAKE_CURRENT_LIST_DIR}/WindowsDepsVersions.cmake" "${CMAKE_CURRENT_LIST_FILE}" "${toolchain}")
  file(READ "${file}" content)
  string(APPEND key_text "${content}")
endforeach()
foreach(entry IN LISTS VORNA_WINDOWS_DEPS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 package)
  list(GET fields 1 version)
  list(GET fields 2 native)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" "${native}"
                  RESULT_VARIABLE queried OUTPUT_VARIABLE native_version ERROR_QUIET)
  if(queried EQUAL 0 AND native_version)
    _vorna_upstream_version("${native_version}" native_upstream)
    _vorna_upstream_version("${version}" windows_upstream)
    if(NOT native_upstream STREQUAL windows_upstream)
      message(FATAL_ERROR "Windows libraries: the native build links ${native} ${native_version}, but "
                          "cmake/WindowsDepsVersions.cmake fetches ${package} ${version}; record the version "
                          "the native build uses there.")
    endif()
  endif()
endforeach()
foreach(tool "${VORNA_MINGW_CC}" "${CMAKE_COMMAND}")
  execute_process(COMMAND "${tool}" --version OUTPUT_VARIABLE tool_version ERROR_QUIET)
  string(APPEND key_text "${tool_version}")
endforeach()
execute_process(COMMAND dpkg-query -W "-f=\${Version}" mingw-w64-x86-64-dev OUTPUT_VARIABLE headers_version ERROR_QUIET)
string(APPEND key_text "${headers_version}")
string(SHA256 key "${key_text}")
string(SUBSTRING "${key}" 0 16 key)

if(DEFINED ENV{VORNA_WINDOWS_DEPS_CACHE} AND NOT "$ENV{VORNA_WINDOWS_DEPS_CACHE}" STREQUAL "")
  set(cache_root "$ENV{VORNA_WINDOWS_DEPS_CACHE}")
elseif(DEFINED ENV{HOME})
  set(cache_root "$ENV{HOME}/.cache/vornalog/windows-deps")
else()
  set(cache_root "${CMAKE_BINARY_DIR}/windows-deps/cache")
endif()
set(cached "${cache_root}/${key}")

if(EXISTS "${cached}/.complete")
  set(VORNA_WINDOWS_PREFIX "${cached}")
  add_custom_target(vorna_windows_deps)
  message(STATUS "Windows libraries: reusing ${cached}")
  return()
endif()

message(STATUS "Windows libraries: building them in this build folder, then keeping them in ${cached}")
set(VORNA_WINDOWS_PREFIX "${CMAKE_BINARY_DIR}/windows-deps/prefix")
set(root "${CMAKE_BINARY_DIR}/windows-deps")

find_program(VORNA_CCACHE ccache)
set(launcher)
if(VORNA_CCACHE)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${VORNA_CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${VORNA_CCACHE})
endif()
set(cmake_args
  "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=${VORNA_WINDOWS_PREFIX}"
  "-DVORNA_WINDOWS_PREFIX=${VORNA_WINDOWS_PREFIX}" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF ${launcher})
# Each library builds with two jobs, one library at a time (Ninja's console pool): the machine has two cores.
set(build_jobs 2)

# _vorna_windows_dep(<name> [ExternalProject options...]): one library, fetched by its source package.
function(_vorna_windows_dep name)
  foreach(entry IN LISTS VORNA_WINDOWS_DEPS)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 package)
    if(package STREQUAL name)
      list(GET fields 1 version)
    endif()
  endforeach()
  ExternalProject_Add(windows_${name}
    PREFIX "${root}/${name}"
    SOURCE_DIR "${root}/${name}/source"
    DOWNLOAD_COMMAND "${CMAKE_COMMAND}" -DPACKAGE=${name} -DVERSION=${version} -DDEST=<SOURCE_DIR>
                     -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FetchDebianSource.cmake"
    UPDATE_COMMAND ""
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
    USES_TERMINAL_BUILD ON
    ${ARGN})
endfunction()

set(cmake_build BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --parallel ${build_jobs})

_vorna_windows_dep(fmtlib
  CMAKE_ARGS ${cmake_args} -DFMT_TEST=OFF -DFMT_DOC=OFF
  ${cmake_build})

_vorna_windows_dep(libzstd
  SOURCE_SUBDIR build/cmake
  CMAKE_ARGS ${cmake_args} -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON
             -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF
  ${cmake_build})

# Debian's source drops RE2's generated tables; they are made again from Debian's Unicode data, as
# Debian's own build does.
find_program(VORNA_PERL perl REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT EXISTS /usr/share/unicode/UnicodeData.txt)
  message(FATAL_ERROR "Windows libraries: RE2's tables need the Unicode data of the Debian package unicode-data; "
                      "run scripts/install-deps.sh test")
endif()
_vorna_windows_dep(re2
  PATCH_COMMAND sh -c "perl re2/make_perl_groups.pl > re2/perl_groups.cc && \
${Python3_EXECUTABLE} re2/make_unicode_casefold.py > re2/unicode_casefold.cc && \
${Python3_EXECUTABLE} re2/make_unicode_groups.py > re2/unicode_groups.cc"
  CMAKE_ARGS ${cmake_args} -DRE2_BUILD_TESTING=OFF
  ${cmake_build})

_vorna_windows_dep(curl
  CMAKE_ARGS ${cmake_args} -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON
             -DHTTP_ONLY=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF
             -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF
             -DBUILD_CURL_EXE=OFF -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  ${cmake_build})

# SQLite's amalgamation is generated by its own build (with the native compiler and tclsh: its
# generator tools run here, so they are linked natively too) and then compiled with the cross
# compiler, using the options Debian's build sets.
set(sqlite_flags -O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000)
set(cc "${VORNA_MINGW_CC}")
if(VORNA_CCACHE)
  set(cc "${VORNA_CCACHE}" "${VORNA_MINGW_CC}")
endif()
_vorna_windows_dep(sqlite3
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=x86_64-w64-mingw32 --disable-shared --disable-tcl BCC=gcc
  BUILD_COMMAND "${VORNA_MAKE}" BCC=gcc BEXE= TEXE= LTLINK=gcc sqlite3.c
        COMMAND ${cc} ${sqlite_flags} -c sqlite3.c -o sqlite3.o
        COMMAND "${VORNA_MINGW_AR}" rcs libsqlite3.a sqlite3.o
  INSTALL_COMMAND "${CMAKE_COMMAND}" -E make_directory "${VORNA_WINDOWS_PREFIX}/include" "${VORNA_WINDOWS_PREFIX}/lib"
          COMMAND "${CMAKE_COMMAND}" -E copy sqlite3.h sqlite3ext.h "${VORNA_WINDOWS_PREFIX}/include/"
          COMMAND "${CMAKE_COMMAND}" -E copy libsqlite3.a "${VORNA_WINDOWS_PREFIX}/lib/")

_vorna_windows_dep(simdjson
  CMAKE_ARGS ${cmake_args} -DSIMDJSON_DEVELOPER_MODE=OFF
  ${cmake_build})

# Only the complete single header from the source package (see the versions file).
_vorna_windows_dep(cpp-httplib
  CONFIGURE_COMMAND ""
  BUILD_COMMAND ""
  INSTALL_COMMAND "${CMAKE_COMMAND}" -E make_directory "${VORNA_WINDOWS_PREFIX}/include"
          COMMAND "${CMAKE_COMMAND}" -E copy <SOURCE_DIR>/httplib.h "${VORNA_WINDOWS_PREFIX}/include/")

set(built)
foreach(entry IN LISTS VORNA_WINDOWS_DEPS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 package)
  list(APPEND built windows_${package})
endforeach()
add_custom_target(vorna_windows_deps
  COMMAND "${CMAKE_COMMAND}" "-DFROM=${VORNA_WINDOWS_PREFIX}" "-DTO=${cached}"
          -P "${CMAKE_CURRENT_LIST_DIR}/PublishWindowsDeps.cmake"
  DEPENDS ${built}
  COMMENT "Keeping the Windows libraries for later build folders" VERBATIM)
