#!/bin/sh
# Builds the code that needs no Qt (the protocol core, the HEX readers and the whole
# serial link: the Windows back end, the port list, the connection and the receive thread)
# and the command line, corvexia-cli.exe,
# for 32-bit Windows with the MinGW-w64 cross compiler, where no Qt is at hand. Warnings
# count as errors. Usage: scripts/cross-build-win32.sh [build dir], default build-win32.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win32}
generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
cmake -S "$root" -B "$build" -G "$generator" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCORVEXIA_CORE_ONLY=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j8 --target corvexia_core corvexia_serial_port corvexia_port_list corvexia_serial corvexia-ports \
  corvexia-cli corvexia-end-session corvexia-settings-tests
