# 32-bit Raspberry Pi OS and Debian armhf (ARMv7 with hard float: Raspberry Pi
# 2 on, and 3, 4, 5, Zero 2 W in 32-bit mode):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake ...
# Needs g++-12-arm-linux-gnueabihf, qemu-user-static and the :armhf -dev
# packages (scripts/install-deps --arch armhf package).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(FRAMESCOUT_CROSS_TRIPLET arm-linux-gnueabihf)
set(FRAMESCOUT_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
# g++ notes each use of a type whose passing changed in GCC 7.1; every part of
# this build comes from the one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
