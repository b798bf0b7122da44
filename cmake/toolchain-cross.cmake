# Shared part of the cross toolchains for Debian's multiarch: the target's
# libraries and their -dev packages are installed as :ARCH packages beside the
# build machine's (dpkg --add-architecture), headers in /usr/include/TRIPLET
# and /usr/include, libraries in /usr/lib/TRIPLET. Set FRAMESCOUT_CROSS_TRIPLET
# and CMAKE_SYSTEM_PROCESSOR, then include this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${FRAMESCOUT_CROSS_TRIPLET}-g++-12)
set(CMAKE_C_COMPILER ${FRAMESCOUT_CROSS_TRIPLET}-gcc-12)
# find_library and find_package look in lib/TRIPLET, never in the build
# machine's lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${FRAMESCOUT_CROSS_TRIPLET})
# pkg-config reads the target's .pc files and the architecture-independent ones
# only.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${FRAMESCOUT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# The target's programs (the man page's help2man run, the tests and their
# discovery) run under qemu's user-mode emulation, called directly: no binfmt
# registration is needed. They load with the target's own libc6 (the :ARCH
# package the -dev packages bring, /lib/ld-linux-*.so), as on the target;
# the cross compiler's copy under /usr/TRIPLET is another build of the C
# library, and threads started under it hang.
set(CMAKE_CROSSCOMPILING_EMULATOR ${FRAMESCOUT_CROSS_QEMU})
