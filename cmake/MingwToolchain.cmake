# Toolchain for the 64-bit Windows build with mingw-w64's posix-thread compilers (std::thread and
# std::mutex need them). Everything links statically, so the programs need only DLLs Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come only from the mingw sysroot and the cross prefix of our own builds,
# never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VORNA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Passed to sub-builds (try_compile) too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNA_WINDOWS_PREFIX)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC 12 reports a false -Wrestrict inside libstdc++'s std::string at -O2 and above (GCC bug 105329);
# it stays a warning so -Werror builds of optimised Windows code are possible.
set(CMAKE_CXX_FLAGS_INIT "-Wno-error=restrict")
