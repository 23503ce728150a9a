#!/usr/bin/env bash
# Builds Corvexia for Windows with Debian's MinGW-w64: the window against a Qt 6 built for
# MinGW, with everything it needs to run beside it (the Qt and MinGW DLLs, the platform and
# style plugins), the command line (one executable, no DLLs), the README, the examples and
# the licences, all stripped of their debug sections; then packs that folder as a zip and
# as an installer (NSIS).
#
#   scripts/windows-build.sh OUT 32|64 [32|64]
#
# The Qt kits come from CORVEXIA_WINDOWS_QT: a folder that holds qt6-mingw32/ and
# qt6-mingw64/ (each a Qt prefix with lib/cmake/Qt6), or the archives
# qt6-base-*-mingw32.tar.xz and qt6-base-*-mingw64.tar.xz that unpack to them (unpacked once
# into OUT). Without it, scripts/windows-qt.sh builds the kits from Debian's source into its
# cache, once. For each word size N this leaves:
#   OUT/winN/build/                the CMake build
#   OUT/corvexia-winN/             corvexia.exe, corvexia-cli.exe and what they need
#   OUT/corvexia-windows-Nbit.zip  that folder
#   OUT/corvexia-setup-Nbit.exe    the installer of that folder
# Host tools (moc, rcc, uic) are Debian's qt6-base-dev, the same Qt version as the kits.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: windows-build.sh OUT 32|64 [32|64]}
shift
kits=${CORVEXIA_WINDOWS_QT:-}
[ -n "$kits" ] || kits=$("$root/scripts/windows-qt.sh")
kits=$(cd "$kits" && pwd)
version=$(sed -n 's/^project(Corvexia VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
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

# The Debian version of the Qt source a kit was built from: the kit says so when this
# project built it, and otherwise it is that of the host's tools, which a kit must match.
qt_debian_version() {
  local stamp=$1/corvexia-kit
  if [ -f "$stamp" ]; then sed -n 's/^qt6-base \([^;]*\);.*/\1/p' "$stamp"; else dpkg-query -W -f='${source:Version}' qt6-base-dev; fi
}

# licences DIR BITS QT: the project's terms, Qt's licence and where its source is, the
# notices of what is built into the Qt DLLs, the MinGW and GCC runtimes, and the libraries
# built into the command line; Debian's records of them are copied as they are.
licences() {
  local dir=$1 bits=$2 qt=$3 gcc_dll=libgcc_s_seh-1.dll
  [ "$bits" = 32 ] && gcc_dll=libgcc_s_dw2-1.dll
  mkdir -p "$dir"
  cp "$root/packaging/corvexia-terms.txt" "$dir/Corvexia.txt"
  cp /usr/share/common-licenses/LGPL-3 "$dir/LGPL-3.0.txt"
  cp /usr/share/common-licenses/GPL-3 "$dir/GPL-3.0.txt"
  cp /usr/share/doc/libqt6core6/copyright "$dir/Qt-Debian-copyright.txt"
  cp "$root/scripts/windows-qt.sh" "$dir/Qt-build-recipe.sh"
  cp /usr/share/doc/mingw-w64-common/copyright "$dir/MinGW-w64-copyright.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/GCC-runtime-copyright.txt"
  cp /usr/share/doc/libcli11-dev/copyright "$dir/CLI11.txt"
  cp /usr/share/doc/nlohmann-json3-dev/copyright "$dir/nlohmann-json.txt"
  local qt_version
  qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' "$qt/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake")
  sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@QT_VERSION@/$qt_version/g" \
    -e "s/@QT_DEBIAN_VERSION@/$(qt_debian_version "$qt")/g" -e "s/@GCC_RUNTIME_DLL@/$gcc_dll/g" \
    "$root/packaging/windows/NOTICES.txt.in" >"$dir/NOTICES.txt"
  # Notepad's line breaks.
  for text in "$dir"/*.txt; do sed -i 's/\r*$/\r/' "$text"; done
}

# installer STAGE BITS SETUP: the NSIS installer of the staged folder.
installer() {
  local stage=$1 bits=$2 setup=$3 list
  # The uninstaller removes what was installed, file by file, and the folders once empty:
  # never a whole folder that the user may have chosen to put other things in.
  list="$out/win$bits/installed-files.nsh"
  (
    cd "$stage"
    find . -type f | sort | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  Delete "$INSTDIR\\&"|'
    find . -mindepth 1 -type d | sort -r | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  RMDir "$INSTDIR\\&"|'
  ) >"$list"
  makensis -V2 -NOCD -DVERSION="$version" -DBITS="$bits" -DSTAGE="$stage" -DOUTFILE="$setup" \
    -DFILE_LIST="$list" -DICON="$out/win$bits/build/windows-resources/corvexia.ico" \
    "$root/packaging/windows/corvexia.nsi" >"$out/win$bits/makensis.log" 2>&1 ||
    { cat "$out/win$bits/makensis.log" >&2; exit 1; }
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
  # corvexia-dialog-tests, corvexia-instance-tests and corvexia-window-tests are not
  # shipped: the tests under Wine run them beside the window.
  cmake --build "$build" -j "${JOBS:-8}" --target corvexia corvexia-cli corvexia-dialog-tests corvexia-instance-tests \
    corvexia-window-tests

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
  # The kits' and the runtime's DLLs carry their debug sections (libstdc++ more than 19 MB);
  # the executables are linked without them.
  find "$stage" -name '*.dll' -exec "$triplet-strip" --strip-unneeded {} +
  cp "$root/README.md" "$stage/"
  cp "$root"/examples/*.hex "$root"/examples/*.c "$stage/examples/"
  licences "$stage/licenses" "$bits" "$qt"

  zip="$out/corvexia-windows-${bits}bit.zip"
  rm -f "$zip"
  (cd "$out" && python3 -m zipfile -c "$zip" "corvexia-win$bits")
  echo "$zip"
  setup="$out/corvexia-setup-${bits}bit.exe"
  installer "$stage" "$bits" "$setup"
  echo "$setup"
done
