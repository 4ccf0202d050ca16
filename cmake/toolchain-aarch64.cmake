# Cross build for 64-bit ARM with Debian's cross toolchain (crossbuild-essential-arm64).
# Configure checks that must run a program run it under qemu-aarch64-static, with the
# cross C library of /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
# The target's files are looked for in the cross prefix first (the small build names its own
# archives exactly); programs and header-only packages (nlohmann_json) come from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
