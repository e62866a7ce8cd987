# The Windows product, built beside the native one whenever mingw-w64 is installed: this project
# configured a second time with the mingw-w64 toolchain (only the modules and the connector), its
# libraries from Debian's source packages, the programs and the installer signed.
#
# Results in ${CMAKE_BINARY_DIR}/windows/dist: vorna-connect.exe, vorna-setup.exe and
# vornalog-setup-<version>.exe, all signed. The variables VORNA_WINDOWS_CONNECT_EXE,
# VORNA_WINDOWS_PROBE_EXE, VORNA_WINDOWS_INSTALLER (file paths) and the targets vorna_connect_windows
# and vorna_windows_installer are for the tests.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/MingwCross.cmake")

option(VORNA_BUILD_WINDOWS "Build vorna-connect.exe and the installer when mingw-w64 is installed" ON)
find_program(VORNA_MINGW_CC_POSIX x86_64-w64-mingw32-gcc-posix)
if(NOT VORNA_BUILD_WINDOWS OR NOT VORNA_MINGW_CXX OR NOT VORNA_MINGW_WINDRES OR NOT VORNA_MINGW_CC_POSIX)
  message(STATUS "vorna-connect: no mingw-w64 cross compiler (or VORNA_BUILD_WINDOWS off), so no vorna-connect.exe")
  return()
endif()

include(ExternalProject)
include("${CMAKE_CURRENT_LIST_DIR}/WindowsDeps.cmake")

set(windows_dir "${CMAKE_BINARY_DIR}/windows")

# Header-only libraries as installed: a folder holding only theirs, so the cross compiler never sees
# the rest of /usr/include.
set(headers "${windows_dir}/headers")
file(MAKE_DIRECTORY "${headers}")
foreach(pair "nlohmann|nlohmann-json3-dev" "asio.hpp|libasio-dev" "asio|libasio-dev"
             "kainjow|libkainjow-mustache-dev" "date|libhowardhinnant-date-dev")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 package)
  if(NOT EXISTS "/usr/include/${name}")
    message(FATAL_ERROR "Windows build: /usr/include/${name} is missing; install the Debian package ${package}")
  endif()
  file(CREATE_LINK "/usr/include/${name}" "${headers}/${name}" SYMBOLIC)
endforeach()

# The product icon, drawn by the same tool as vorna-setup's.
set(icon "${windows_dir}/vornalog.ico")
add_custom_command(OUTPUT "${icon}" COMMAND vorna-setup-icon "${icon}" DEPENDS vorna-setup-icon
                   COMMENT "Drawing the Windows program icon" VERBATIM)
add_custom_target(vorna_windows_icon DEPENDS "${icon}")

set(build "${windows_dir}/build")
set(VORNA_WINDOWS_CONNECT_EXE "${build}/apps/vorna-connect/vorna-connect.exe")
set(VORNA_WINDOWS_PROBE_EXE "${build}/tests/windows/probe/vorna-windows-probe.exe")
ExternalProject_Add(vorna_connect_windows
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${build}"
  PREFIX "${windows_dir}/project"
  CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake"
             -DCMAKE_BUILD_TYPE=Release
             "-DVORNA_WINDOWS_PREFIX=${VORNA_WINDOWS_PREFIX}"
             "-DCMAKE_PREFIX_PATH=${VORNA_WINDOWS_PREFIX}"
             "-DVORNA_WINDOWS_HEADERS=${headers}"
             "-DVORNA_WINDOWS_ICON=${icon}"
             "-DVORNA_HOST_WEB_EMBED=$<TARGET_FILE:vorna_web_embed>"
             "-DVORNA_INSTALLER_PUBLISHER=${VORNA_INSTALLER_PUBLISHER}"
             -DVORNA_CONNECTOR_ONLY=ON -DVORNA_BUILD_TESTS=OFF -DVORNA_BUILD_BENCH=OFF
             "-DVORNA_WERROR=${VORNA_WERROR}"
  # Two jobs, and one such sub-build at a time: the machine has two cores.
  BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --parallel 2 --target vorna-connect vorna-windows-probe
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON
  DEPENDS vorna_windows_deps vorna_windows_icon vorna_web_embed
  BUILD_BYPRODUCTS "${VORNA_WINDOWS_CONNECT_EXE}" "${VORNA_WINDOWS_PROBE_EXE}")

# Signing. A release sets VORNA_SIGN_PKCS12 (and VORNA_SIGN_PASSWORD_FILE, VORNA_SIGN_TIMESTAMP_URL) to
# its real certificate; without them, every build signs with a throwaway test certificate made here,
# so the programs carry a real Authenticode signature for the updater's check to examine.
set(VORNA_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file of the code-signing certificate (empty: a throwaway test certificate)")
set(VORNA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of VORNA_SIGN_PKCS12")
set(VORNA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping service for release signatures")
find_program(VORNA_OSSLSIGNCODE osslsigncode)
find_program(VORNA_OPENSSL openssl)
find_program(VORNA_MAKENSIS makensis)
if(NOT VORNA_OSSLSIGNCODE OR NOT VORNA_MAKENSIS OR (NOT VORNA_SIGN_PKCS12 AND NOT VORNA_OPENSSL))
  message(STATUS "Windows installer: needs osslsigncode, makensis (Debian nsis) and openssl; not built")
  set(VORNA_WINDOWS_INSTALLER "")
  return()
endif()

set(signing "${windows_dir}/signing")
set(credential_depends)
if(VORNA_SIGN_PKCS12)
  set(credentials -pkcs12 "${VORNA_SIGN_PKCS12}")
  if(VORNA_SIGN_PASSWORD_FILE)
    list(APPEND credentials -readpass "${VORNA_SIGN_PASSWORD_FILE}")
  endif()
else()
  set(cert "${signing}/test-cert.pem")
  set(key "${signing}/test-key.pem")
  add_custom_command(OUTPUT "${cert}" "${key}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${signing}"
    COMMAND "${VORNA_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=${VORNA_INSTALLER_PUBLISHER}"
            -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature"
            -keyout "${key}" -out "${cert}"
    COMMENT "Making the throwaway test code-signing certificate" VERBATIM)
  set(credentials -certs "${cert}" -key "${key}")
  set(credential_depends "${cert}" "${key}")
endif()
set(timestamp)
if(VORNA_SIGN_TIMESTAMP_URL)
  set(timestamp -ts "${VORNA_SIGN_TIMESTAMP_URL}")
endif()
# One script signs a file in place; NSIS calls it for the uninstaller it writes, too.
list(JOIN credentials "\" \"" credential_text)
list(JOIN timestamp "\" \"" timestamp_text)
if(timestamp_text)
  set(timestamp_text "\"${timestamp_text}\"")
endif()
set(sign_script "${windows_dir}/sign.sh")
file(WRITE "${sign_script}" "#!/bin/sh
# Signs one Windows program in place (written by the build).
set -e
\"${VORNA_OSSLSIGNCODE}\" sign \"${credential_text}\" ${timestamp_text} -h sha256 -n Vornalog \\
  -in \"$1\" -out \"$1.signing\" >/dev/null
mv \"$1.signing\" \"$1\"
")
file(CHMOD "${sign_script}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

set(dist "${windows_dir}/dist")
get_target_property(setup_exe vorna-setup-windows VORNA_EXECUTABLE)
set(signed_connect "${dist}/vorna-connect.exe")
set(signed_setup "${dist}/vorna-setup.exe")
set(VORNA_WINDOWS_INSTALLER "${dist}/vornalog-setup-${PROJECT_VERSION}.exe")
foreach(pair "${VORNA_WINDOWS_CONNECT_EXE}|${signed_connect}" "${setup_exe}|${signed_setup}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT "${to}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dist}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${from}" "${to}.unsigned"
    COMMAND "${sign_script}" "${to}.unsigned"
    COMMAND "${CMAKE_COMMAND}" -E rename "${to}.unsigned" "${to}"
    DEPENDS "${from}" ${credential_depends} "${sign_script}"
    COMMENT "Signing ${to}" VERBATIM)
endforeach()

file(GLOB_RECURSE installer_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/installer/*")
add_custom_command(OUTPUT "${VORNA_WINDOWS_INSTALLER}"
  COMMAND "${VORNA_MAKENSIS}" -V2 -NOCD
          "-DVERSION=${PROJECT_VERSION}"
          "-DCONNECT_EXE=${signed_connect}" "-DSETUP_EXE=${signed_setup}" "-DICON=${icon}"
          "-DSIGN=${sign_script}" "-DOUTFILE=${VORNA_WINDOWS_INSTALLER}.unsigned"
          "${PROJECT_SOURCE_DIR}/installer/vornalog.nsi"
  COMMAND "${sign_script}" "${VORNA_WINDOWS_INSTALLER}.unsigned"
  COMMAND "${CMAKE_COMMAND}" -E rename "${VORNA_WINDOWS_INSTALLER}.unsigned" "${VORNA_WINDOWS_INSTALLER}"
  DEPENDS "${signed_connect}" "${signed_setup}" "${icon}" "${sign_script}" ${installer_sources}
  WORKING_DIRECTORY "${windows_dir}"
  COMMENT "Building and signing the Windows installer" VERBATIM)
add_custom_target(vorna_windows_installer ALL DEPENDS "${VORNA_WINDOWS_INSTALLER}")
add_dependencies(vorna_windows_installer vorna_connect_windows vorna-setup-windows)
