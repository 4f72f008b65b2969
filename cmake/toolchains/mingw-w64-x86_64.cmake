# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (posix threads, GCC 12).
# The libraries Debian ships no mingw build of are in NYRA_WINDOWS_DEPS, the prefix that
# scripts/windows-deps fills; the programs link libgcc, libstdc++ and winpthread statically so
# that they need no DLL outside Windows itself. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT NYRA_WINDOWS_DEPS AND DEFINED ENV{NYRA_WINDOWS_DEPS})
  set(NYRA_WINDOWS_DEPS $ENV{NYRA_WINDOWS_DEPS})
endif()
# Otherwise the prefix scripts/windows-deps last wrote down in this checkout.
set(nyra_prefix_note ${CMAKE_CURRENT_LIST_DIR}/../../build/windows-deps-prefix)
if(NOT NYRA_WINDOWS_DEPS AND EXISTS ${nyra_prefix_note})
  file(STRINGS ${nyra_prefix_note} NYRA_WINDOWS_DEPS LIMIT_COUNT 1)
endif()
set(NYRA_WINDOWS_DEPS "${NYRA_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows builds of the dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${NYRA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that stand alone: the compiler's runtime and the thread library linked in.
# In C++23 GCC 12's <typeinfo> defines type_info::operator== inline, and the static libstdc++
# defines it too (tinfo.o): the same function twice, which the linker is told to accept.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
# lld links where Debian's lld is installed (scripts/windows-deps installs it): a second per test
# program instead of a minute or more with GNU ld (mingw-w64-lld/collect2 says how).
find_program(NYRA_LLD ld.lld)
if(NYRA_LLD)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -B${CMAKE_CURRENT_LIST_DIR}/mingw-w64-lld/")
endif()
# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# Test programs run under Wine (Debian's launcher runs 64-bit programs), quietly, in a prefix of
# the build folder's own (made at the first run), without a display.
find_program(NYRA_WINE wine)
if(NYRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all
      WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix DISPLAY= ${NYRA_WINE})
endif()
