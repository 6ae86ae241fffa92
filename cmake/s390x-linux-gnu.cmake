# Cross-compiling romtidy and its tests for IBM Z Linux, a big-endian
# processor, with Debian's cross compiler, the tests run under qemu-user
# (apt-get install g++-s390x-linux-gnu qemu-user-static):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(romtidy_triplet s390x-linux-gnu)
set(romtidy_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
