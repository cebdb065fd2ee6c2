# Cross build for 64-bit Windows with mingw-w64 (posix thread model, so that
# std::mutex and std::thread exist), statically linked: the executables need
# no DLL beside them. Tests run under wine64.
#
# Prefixes of libraries cross-built for this target (PCRE2, GoogleTest) are
# found under KELVORA_WINDOWS_PREFIX, by default build/windows-deps in the
# source tree; scripts/build-windows prepares them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVORA_MINGW_TRIPLET}-windres)

if(NOT KELVORA_WINDOWS_PREFIX)
  get_filename_component(KELVORA_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
endif()
set(KELVORA_WINDOWS_PREFIX "${KELVORA_WINDOWS_PREFIX}" CACHE PATH "Prefix of the libraries cross-built for Windows")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVORA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVORA_MINGW_TRIPLET} ${KELVORA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${KELVORA_WINDOWS_PREFIX})

# pkg-config reads only the cross-built prefix, never the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${KELVORA_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 7 and later; Unicode-free A calls are what the window uses.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release: -O2 (g++ 12 reports false -Wrestrict errors inside std::string at
# -O3) and stripped executables.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under wine64 (also for GoogleTest's test discovery).
find_program(KELVORA_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/wine64)
if(KELVORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVORA_WINE})
endif()
