# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers (the posix thread model,
# for std::thread and std::mutex). Used by scripts/windows:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTA_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELTA_MINGW})
# Programs from the build machine; libraries and headers only of the target, except the
# header-only ones (CLI11, nlohmann/json), which the find modules look up by their config files.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes and winpthread go into every program and library, so that a clean
# Windows needs nothing beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run through Wine.
find_program(VELTA_WINE wine)
if(VELTA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTA_WINE})
endif()
