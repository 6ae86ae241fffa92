# Cross-compiling romtidy and its tests for 64-bit Arm Linux with Debian's
# cross compiler, the tests run under qemu-user
# (apt-get install g++-aarch64-linux-gnu qemu-user-static):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(romtidy_triplet aarch64-linux-gnu)
set(romtidy_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
