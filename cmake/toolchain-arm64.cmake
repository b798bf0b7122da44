# 64-bit Raspberry Pi OS and Debian arm64 (Raspberry Pi 3, 4, 5, Zero 2 W):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake ...
# Needs g++-12-aarch64-linux-gnu, qemu-user-static and the :arm64 -dev
# packages (scripts/install-deps --arch arm64 package).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FRAMESCOUT_CROSS_TRIPLET aarch64-linux-gnu)
set(FRAMESCOUT_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
