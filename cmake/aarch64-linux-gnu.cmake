# Cross-compiling for 64-bit Arm Linux with Debian's cross compilers (the
# `arm64` preset): gcc-aarch64-linux-gnu and g++-aarch64-linux-gnu, with the
# C library of libc6-dev-arm64-cross in /usr/aarch64-linux-gnu. The programs
# and tests run here under qemu's user-mode emulator (qemu-user-static),
# called by name with that tree as the root of the program's loader and
# libraries, so that no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TARNWICK_CROSS_TRIPLET aarch64-linux-gnu)
set(TARNWICK_CROSS_ROOT /usr/${TARNWICK_CROSS_TRIPLET} CACHE PATH
    "The target's C library and loader, the root qemu runs the programs in")
find_program(CMAKE_C_COMPILER NAMES ${TARNWICK_CROSS_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNWICK_CROSS_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_AR NAMES ${TARNWICK_CROSS_TRIPLET}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${TARNWICK_CROSS_TRIPLET}-ranlib REQUIRED)
find_program(CMAKE_STRIP NAMES ${TARNWICK_CROSS_TRIPLET}-strip REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${TARNWICK_CROSS_TRIPLET}-objcopy REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${TARNWICK_CROSS_TRIPLET}-objdump REQUIRED)

# OpenSSL's name for this platform (cmake/bundled_openssl.cmake).
set(TARNWICK_OPENSSL_TARGET linux-aarch64)

find_program(TARNWICK_QEMU NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_QEMU} -L ${TARNWICK_CROSS_ROOT})

# Libraries, headers and packages come from the cross tree and from the
# prefixes a build adds to CMAKE_FIND_ROOT_PATH; programs from the build host.
list(APPEND CMAKE_FIND_ROOT_PATH ${TARNWICK_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
