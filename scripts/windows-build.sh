#!/usr/bin/env bash
# Builds Corvexia for Windows with Debian's MinGW-w64: the window against a Qt 6 built for
# MinGW, with everything it needs to run beside it (the Qt and MinGW DLLs, the platform and
# style plugins), the command line (one executable, no DLLs), the README and the examples;
# then packs that folder as a zip.
#
#   scripts/windows-build.sh OUT 32|64 [32|64]
#
# The Qt kits come from CORVEXIA_WINDOWS_QT: a folder that holds qt6-mingw32/ and
# qt6-mingw64/ (each a Qt prefix with lib/cmake/Qt6), or the archives
# qt6-base-*-mingw32.tar.xz and qt6-base-*-mingw64.tar.xz that unpack to them (unpacked once
# into OUT). For each word size N this leaves:
#   OUT/winN/build/               the CMake build
#   OUT/corvexia-winN/            corvexia.exe, corvexia-cli.exe and what they need
#   OUT/corvexia-windows-Nbit.zip that folder
# Host tools (moc, rcc, uic) are Debian's qt6-base-dev, the same Qt version as the kits.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: windows-build.sh OUT 32|64 [32|64]}
shift
kits=${CORVEXIA_WINDOWS_QT:-}
[ -n "$kits" ] || { echo "windows-build.sh: CORVEXIA_WINDOWS_QT names no Qt kit for Windows" >&2; exit 1; }
kits=$(cd "$kits" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The Qt prefix for one word size: an unpacked kit, or one unpacked here from its archive.
qt_prefix() {
  local bits=$1 name=qt6-mingw$1
  if [ -d "$kits/$name/lib/cmake/Qt6" ]; then echo "$kits/$name"; return; fi
  local archive
  archive=$(ls "$kits"/qt6-base-*-mingw"$bits".tar.xz 2>/dev/null | head -n 1)
  [ -n "$archive" ] || { echo "windows-build.sh: no $name/ and no qt6-base-*-mingw$bits.tar.xz in $kits" >&2; exit 1; }
  local stamp="$out/$name.unpacked"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$archive" ]; then
    rm -rf "${out:?}/$name"
    tar -C "$out" -xJf "$archive"
    echo "$archive" >"$stamp"
  fi
  echo "$out/$name"
}

# Copies into dir every DLL that the given programs and libraries load, and those they
# load in turn, found in the Qt kit or the MinGW runtime; the system's own are left.
copy_dlls() {
  local dir=$1 objdump=$2; shift 2
  local -a search=("${@:2}") queue=("$1")
  local file dll found
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}; queue=("${queue[@]:1}")
    while read -r dll; do
      [ -e "$dir/$dll" ] && continue
      found=
      for place in "${search[@]}"; do
        [ -f "$place/$dll" ] && { found=$place/$dll; break; }
      done
      [ -n "$found" ] || continue
      cp "$found" "$dir/$dll"
      queue+=("$dir/$dll")
    done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
}

for bits in "$@"; do
  case $bits in
    32) triplet=i686-w64-mingw32 toolchain=mingw-i686.cmake ;;
    64) triplet=x86_64-w64-mingw32 toolchain=mingw-x86_64.cmake ;;
    *) echo "windows-build.sh: word size 32 or 64, not $bits" >&2; exit 1 ;;
  esac
  qt=$(qt_prefix "$bits")
  build="$out/win$bits/build"
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-s >/dev/null
  cmake --build "$build" -j "${JOBS:-8}" --target corvexia corvexia-cli

  stage="$out/corvexia-win$bits"
  rm -rf "$stage"
  mkdir -p "$stage/platforms" "$stage/styles" "$stage/examples"
  cp "$build/app/corvexia.exe" "$build/corvexia-cli.exe" "$stage/"
  # Loaded by name at run time, so no import table lists them: the native platform, the
  # one for runs without a display, and the native look.
  cp "$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  runtime=(/usr/lib/gcc/$triplet/*-posix /usr/$triplet/lib)
  for program in "$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll; do
    copy_dlls "$stage" "$triplet-objdump" "$program" "$qt/bin" "${runtime[@]}"
  done
  cp "$root/README.md" "$stage/"
  cp "$root"/examples/*.hex "$root"/examples/*.c "$stage/examples/"

  zip="$out/corvexia-windows-${bits}bit.zip"
  rm -f "$zip"
  (cd "$out" && python3 -m zipfile -c "$zip" "corvexia-win$bits")
  echo "$zip"
done
