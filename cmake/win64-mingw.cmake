# Cross-building for 64-bit Windows with MinGW-w64 on Debian.
#
# The compilers are called by their -posix names: the win32 thread model of
# Debian's MinGW GCC has no std::mutex or std::thread. Programs are linked
# with -static so they need no libgcc/libstdc++/winpthread DLLs beside them.
#
# QUORVEL_WIN64_PREFIX (a cache variable or the environment) names the folder
# that scripts/windows-deps filled with the Windows builds of the libraries;
# it is searched before MinGW's own folder and nothing of the build machine's
# /usr is ever picked up by mistake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUORVEL_WIN64_PREFIX AND DEFINED ENV{QUORVEL_WIN64_PREFIX})
  set(QUORVEL_WIN64_PREFIX "$ENV{QUORVEL_WIN64_PREFIX}")
endif()
set(QUORVEL_WIN64_PREFIX "${QUORVEL_WIN64_PREFIX}" CACHE PATH
    "Folder holding the Windows builds of the dependencies")
# try_compile projects get a fresh cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(QUORVEL_WIN64_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${QUORVEL_WIN64_PREFIX}")
  list(PREPEND CMAKE_PREFIX_PATH "${QUORVEL_WIN64_PREFIX}")
  # pkg-config looks at the prefix's .pc files and never at the build
  # machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_WIN64_PREFIX}/lib/pkgconfig:${QUORVEL_WIN64_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
