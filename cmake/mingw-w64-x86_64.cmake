# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the `windows`
# preset). The -posix compilers are the ones whose C++ library has std::mutex
# and std::thread; programs are linked statically, so that an .exe needs
# nothing but the DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNWICK_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TARNWICK_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNWICK_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARNWICK_MINGW_TRIPLET}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${TARNWICK_MINGW_TRIPLET}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${TARNWICK_MINGW_TRIPLET}-ranlib REQUIRED)
find_program(CMAKE_STRIP NAMES ${TARNWICK_MINGW_TRIPLET}-strip REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${TARNWICK_MINGW_TRIPLET}-objdump REQUIRED)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries, headers and packages come from the mingw-w64 tree and from the
# prefixes a build adds to CMAKE_FIND_ROOT_PATH; programs from the build host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
