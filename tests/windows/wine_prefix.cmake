# cmake -DMODE=setup|cleanup -DWINE=... -DWINESERVER=... -DPREFIX=... -P wine_prefix.cmake
# The wine prefix every Windows test of a run shares: made (or brought up) once before them, its
# server stopped after them. Wine's background processes get /dev/null, never CTest's pipes.
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
set(ENV{LC_ALL} "C.UTF-8")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

if(MODE STREQUAL "cleanup")
  execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
  return()
endif()

execute_process(COMMAND "${WINESERVER}" -p30 OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
# The first program of a new prefix creates it (10 to 30 s); later runs only start wine's services.
execute_process(COMMAND "${WINE}" cmd.exe /c exit OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                RESULT_VARIABLE result TIMEOUT 180)
if(NOT EXISTS "${PREFIX}/drive_c/windows/system32/kernel32.dll")
  message(FATAL_ERROR "wine could not create its prefix ${PREFIX} (result ${result})")
endif()
