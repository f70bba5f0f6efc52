# Cross build for 32-bit Windows with MinGW-w64 (posix thread model: the win32 model has no
# std::thread or std::mutex). Dependencies cross-built into PELLIX_DEPS_PREFIX are found there
# and in the MinGW sysroot only, never among the build machine's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_pellix_triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_pellix_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pellix_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_pellix_triplet}-windres)
set(CMAKE_AR ${_pellix_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_pellix_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT PELLIX_DEPS_PREFIX)
  get_filename_component(PELLIX_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.deps/mingw32/prefix" ABSOLUTE)
endif()
set(PELLIX_DEPS_PREFIX "${PELLIX_DEPS_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLIX_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_pellix_triplet} ${PELLIX_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine; WINEPREFIX and the rest of Wine's set-up come from the caller.
find_program(PELLIX_WINE wine)
if(PELLIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLIX_WINE})
endif()
