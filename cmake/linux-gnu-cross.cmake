# What the Linux cross toolchain files share.  Each sets romtidy_triplet
# (the GNU triplet of Debian's cross compiler) and romtidy_qemu (the
# qemu-user program for that processor) and includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${romtidy_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${romtidy_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${romtidy_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every test program through qemu-user, which needs no binfmt
# set-up; -L lets it find the target's dynamic loader and shared libraries
# for the test programs, which are linked dynamically.
find_program(romtidy_qemu_path NAMES ${romtidy_qemu}-static ${romtidy_qemu})
if(romtidy_qemu_path)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${romtidy_qemu_path} -L
      /usr/${romtidy_triplet})
endif()
