# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (POSIX
# threads). Everything is linked statically, so the program is one .exe that
# needs only the DLLs Windows itself has:
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DLUMETRA_WIN_PREFIX="$(bash scripts/windows-deps.sh | tail -n1)"
# LUMETRA_WIN_PREFIX is the prefix scripts/windows-deps.sh fills with the
# libraries; libraries and packages are looked up there only. Programs built
# for Windows run under Wine (ctest, test discovery) in a Wine prefix of the
# build directory's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT LUMETRA_WIN_PREFIX AND DEFINED ENV{LUMETRA_WIN_PREFIX})
  set(LUMETRA_WIN_PREFIX "$ENV{LUMETRA_WIN_PREFIX}")
endif()
if(NOT LUMETRA_WIN_PREFIX)
  message(FATAL_ERROR "Set LUMETRA_WIN_PREFIX to the prefix that scripts/windows-deps.sh prints")
endif()
set(LUMETRA_WIN_PREFIX "${LUMETRA_WIN_PREFIX}" CACHE PATH "Prefix holding the Windows libraries")
# Checks that compile test projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMETRA_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${LUMETRA_WIN_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${LUMETRA_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# The libraries are static: their own dependencies (Libs.private) are linked too.
set(PKG_CONFIG_ARGN --static)

# libstdc++, libgcc and winpthread go into the program as well.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine)
# Wine shows a read-only file as one without Unix write permission, which root
# writes to all the same; Windows refuses every user. As root, Wine runs without
# root's capabilities, so that the read-only attribute holds as on Windows.
execute_process(COMMAND id -u OUTPUT_VARIABLE LUMETRA_BUILD_UID OUTPUT_STRIP_TRAILING_WHITESPACE)
if(LUMETRA_BUILD_UID STREQUAL "0")
  list(PREPEND CMAKE_CROSSCOMPILING_EMULATOR setpriv --bounding-set=-all --inh-caps=-all)
endif()
