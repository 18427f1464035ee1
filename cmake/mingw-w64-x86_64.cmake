# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
# Programs link the C and C++ runtimes statically: the .exe needs no DLL
# beside it. Tests run under Wine, in a Wine prefix inside the build tree,
# with no display and a UTF-8 locale (Wine reads Unix arguments and names
# through the locale).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVATH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVATH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVATH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVATH_MINGW_PREFIX}-windres)

# Only the MinGW sysroot: never the build machine's own headers or libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVATH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(KORVATH_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine runner for the Windows programs")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= LC_ALL=C.UTF-8
          ${KORVATH_WINE})
endif()
