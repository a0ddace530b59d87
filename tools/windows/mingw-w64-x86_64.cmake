# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (the posix flavour:
# std::thread and std::mutex need it). scripts/windows passes
# -DVELLMORA_WINDOWS_PREFIX=<folder> where it installed the Windows libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# try_compile projects re-read this file: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLMORA_WINDOWS_PREFIX)

# Libraries, headers and package files come only from mingw and the prefix, never
# from the Linux system; programs (ninja, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VELLMORA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(VELLMORA_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VELLMORA_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  # The prefix's include folder is searched by default, as /usr/include is on
  # Linux: the header-only libraries (glm, nlohmann, stb, spdlog) live there.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${VELLMORA_WINDOWS_PREFIX}/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VELLMORA_WINDOWS_PREFIX}/include)
endif()

# The C and C++ runtimes and winpthread linked in: the game then needs only its
# own DLLs beside it and what every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (ctest and gtest discovery both use this).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
