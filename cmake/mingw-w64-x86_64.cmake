# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain, posix-threads variant
# (std::thread, std::mutex). RERERIDAZE_WINDEPS names the prefix of the cross-built dependencies
# (scripts/windeps.sh prefix); the host's own headers and libraries are never searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT RERERIDAZE_WINDEPS AND DEFINED ENV{RERERIDAZE_WINDEPS})
    set(RERERIDAZE_WINDEPS $ENV{RERERIDAZE_WINDEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RERERIDAZE_WINDEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${RERERIDAZE_WINDEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program links its runtime statically, so it runs without the toolchain's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(RERERIDAZE_WINE NAMES wine wine64)
if(RERERIDAZE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RERERIDAZE_WINE})
endif()
