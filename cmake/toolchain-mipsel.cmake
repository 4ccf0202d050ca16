# Cross build for 32-bit little-endian MIPS with Debian's cross toolchain (crossbuild-essential-mipsel).
# Configure checks that must run a program run it under qemu-mipsel-static, with the
# cross C library of /usr/mipsel-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel-static -L /usr/mipsel-linux-gnu)
# The target's files are looked for in the cross prefix first (the small build names its own
# archives exactly); programs and header-only packages (nlohmann_json) come from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
