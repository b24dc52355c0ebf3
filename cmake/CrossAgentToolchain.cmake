# The toolchain of a build of the agent for another machine: Debian's cross
# compiler for TAMO_CROSS_MACHINE (as `uname -m` names it, e.g. aarch64)
# and that machine's libraries from Debian's multiarch packages
# (libssl-dev:arm64 and the like, in /usr/lib/<triplet>).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAMO_CROSS_MACHINE})
set(triplet ${TAMO_CROSS_MACHINE}-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAMO_CROSS_MACHINE)
