# Toolchain for 64-bit Windows with MinGW-w64 (Debian g++-mingw-w64-x86-64-posix:
# the POSIX thread model, so std::thread and pthreads exist).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Programs link the compiler's runtime (libgcc, libstdc++, winpthreads)
# statically, so a built .exe runs without DLLs from the build machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The libraries built from Debian's sources by scripts/windows-deps: one
# prefix per library under ROZIV_WINDOWS_DEPS/prefix, each a search root
# beside the MinGW-w64 system root.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(DEFINED ENV{ROZIV_WINDOWS_DEPS} AND NOT ROZIV_WINDOWS_DEPS)
  set(ROZIV_WINDOWS_DEPS $ENV{ROZIV_WINDOWS_DEPS})
endif()
if(ROZIV_WINDOWS_DEPS)
  file(GLOB roziv_dep_roots LIST_DIRECTORIES true ${ROZIV_WINDOWS_DEPS}/prefix/*)
  list(APPEND CMAKE_FIND_ROOT_PATH ${roziv_dep_roots})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROZIV_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
