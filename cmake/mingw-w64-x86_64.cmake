# Cross-builds the Windows programs (64-bit) with mingw-w64 on Debian, and runs the Windows
# tests under Wine. Debian packages: g++-mingw-w64-x86-64-posix (the compiler with POSIX threads,
# which std::thread and std::mutex need), mingw-w64, and wine64 for the tests.
#
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
#   cmake --build build-win --target TolvanixSvc      # build-win/bin/TolvanixSvc.exe
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVANIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVANIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANIX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is one self-contained .exe: the C++ run-time and winpthreads are linked in, so
# nothing but the system's own DLLs is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The Windows build has no desktop program (it needs Qt for Windows) and none of the Linux tests;
# tests/windows holds the tests that run under Wine (TOLVANIX_BUILD_WINDOWS_TESTS).
set(TOLVANIX_BUILD_DESKTOP OFF CACHE BOOL "Build the Qt desktop program")
set(TOLVANIX_BUILD_TESTS OFF CACHE BOOL "Build the tests")

# Test programs run through Wine (Debian installs its 64-bit loader outside PATH).
find_program(TOLVANIX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TOLVANIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANIX_WINE64})
endif()
