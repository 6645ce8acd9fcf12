# 32-bit x86 Linux. The door's code built as the 32-bit Windows programs build
# it (32-bit pointers and size_t, no SSE2 unless a function asks for it), so
# that its unit tests can run under qemu-i386 on a 64-bit-only kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static, as the Windows programs are: under qemu-i386 a dynamically linked
# program's threads never start.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(VIDLARK_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VIDLARK_QEMU_I386})
