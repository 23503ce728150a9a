#!/usr/bin/env bash
# Builds the Qt 6 kits that the Windows build links against (scripts/windows-build.sh):
# Qt Core, Gui and Widgets with the windows, offscreen and windowsvista plugins, for 32-bit
# and 64-bit Windows, cross-compiled with Debian's MinGW-w64 (posix threads) from Debian's
# own qt6-base source package of the same version as the host's Qt tools (moc, rcc and uic
# of qt6-base-dev, which the kits use as they are).
#
#   scripts/windows-qt.sh [KITS]          prints KITS when done
#   scripts/windows-qt.sh --built [KITS]  prints KITS if both kits are built and current,
#                                         else fails; builds nothing
#
# KITS (default ${XDG_CACHE_HOME:-~/.cache}/corvexia/windows-qt) gets qt6-mingw32/ and
# qt6-mingw64/, the layout CORVEXIA_WINDOWS_QT names. A kit is built only when it is
# missing or was built by another version of this recipe or of Qt; so make clean costs no
# Qt build. The source comes through a source list of its own for this one download: the
# machine's apt sources stay as they are, and its package lists are not touched.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
only_check=
[ "${1:-}" = --built ] && { only_check=yes; shift; }
kits=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/corvexia/windows-qt}
if [ -n "$only_check" ]; then [ -d "$kits" ] || exit 1; else mkdir -p "$kits"; fi
kits=$(cd "$kits" && pwd)
jobs=${JOBS:-$(nproc)}

version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null) ||
  { echo "windows-qt.sh: qt6-base-dev is not installed (scripts/ensure-deps.sh installs it)" >&2; exit 1; }
upstream=${version%-*}
upstream=${upstream%%+*}
# OpenGL off takes all three switches (otherwise dynamic OpenGL stays on). Direct2D stays
# on: the windows plugin needs its DirectWrite font database to link; only the Direct2D
# platform plugin (Direct2D 1.1) is left out, as are the image format plugins: the window
# shows no pictures. No tablet events: Debian's source leaves out the wintab header. The
# third-party libraries are Qt's own copies, built into the DLLs, so that nothing else has
# to be shipped beside them.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
  -DFEATURE_gui=ON -DFEATURE_widgets=ON
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_androiddeployqt=OFF -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
)
# What a kit was built from: the source's version, these options and the toolchain files.
recipe="qt6-base $version; $(printf '%s\n' "${qt_options[@]}" | cat - "$root"/cmake/mingw-*.cmake | sha256sum | cut -c1-16)"

kit_current() {
  [ -f "$kits/qt6-mingw$1/lib/cmake/Qt6/Qt6Config.cmake" ] &&
    [ "$(cat "$kits/qt6-mingw$1/corvexia-kit" 2>/dev/null)" = "$recipe" ]
}

needed=()
for bits in 32 64; do kit_current "$bits" || needed+=("$bits"); done
if [ ${#needed[@]} -eq 0 ]; then
  echo "$kits"
  exit 0
fi
[ -z "$only_check" ] || exit 1

work="$kits/work"
mkdir -p "$work"

# Debian's source of the host's qt6-base: the machine's Debian entries as deb-src, in a
# source list, package lists and cache of their own under work/apt.
fetch_source() {
  local apt="$work/apt" codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
  # One-line entries (sources.list) and deb822 ones (*.sources) of this release's suites.
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v c="$codename" '$1 == "deb" && $0 ~ (" " c "([ -]|$)") { $1 = "deb-src"; print }' || true
  } >"$apt/sources.list"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v c="$codename" '
      function flush() { if (stanza != "" && types ~ /(^| )deb( |$)/ && suites ~ ("(^| )" c "([ -]|$)")) print stanza "\n"; stanza = ""; types = ""; suites = "" }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { types = $0; sub(/^Types:[[:space:]]*/, "", types); stanza = stanza "Types: deb-src\n"; next }
      /^Suites:/ { suites = $0 }
      /^Enabled:[[:space:]]*(no|false)/ { types = "" }
      { stanza = stanza $0 "\n" }
      END { flush() }' "$file" >>"$apt/parts/debian-src.sources"
  done
  if [ ! -s "$apt/sources.list" ] && [ ! -s "$apt/parts/debian-src.sources" ]; then
    echo "windows-qt.sh: no Debian $codename entry in the apt sources to take the source from" >&2
    exit 1
  fi
  local -a options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
  echo "Fetching Debian's qt6-base $version source (a source list of its own; the machine's stays as it is)" >&2
  local unreached="windows-qt.sh: Debian's source archive could not be reached; on a machine with a deb-src entry, 'apt-get source --download-only qt6-base=$version' in $work fetches the same"
  apt-get "${options[@]}" -qq update >&2 || { echo "$unreached" >&2; exit 1; }
  if ! (cd "$work" && apt-get "${options[@]}" -qq source --download-only "qt6-base=$version" >&2); then
    # The archive may have moved on to another Debian revision of the same Qt.
    (cd "$work" && apt-get "${options[@]}" -qq source --download-only qt6-base >&2) || { echo "$unreached" >&2; exit 1; }
  fi
  local dsc
  dsc=$(ls "$work"/qt6-base_"$upstream"*.dsc | head -n 1)
  rm -rf "$work/source"
  # apt has checked the files against the archive's signed index; dpkg-source checks them
  # against the .dsc.
  dpkg-source -x "$dsc" "$work/source" >/dev/null
  echo "$version" >"$work/source/.corvexia-version"
}

[ "$(cat "$work/source/.corvexia-version" 2>/dev/null)" = "$version" ] || fetch_source

for bits in "${needed[@]}"; do
  build="$work/build$bits"
  prefix="$kits/qt6-mingw$bits"
  rm -rf "$build" "$prefix"
  echo "Building Qt $upstream for ${bits}-bit Windows into $prefix ($jobs jobs)" >&2
  cmake -S "$work/source" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$([ "$bits" = 32 ] && echo i686 || echo x86_64).cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}" \
    >"$work/configure$bits.log" 2>&1 || { tail -n 40 "$work/configure$bits.log" >&2; exit 1; }
  cmake --build "$build" --parallel "$jobs" >"$work/build$bits.log" 2>&1 ||
    { tail -n 40 "$work/build$bits.log" >&2; exit 1; }
  cmake --install "$build" >"$work/install$bits.log" 2>&1 || { tail -n 40 "$work/install$bits.log" >&2; exit 1; }
  echo "$recipe" >"$prefix/corvexia-kit"
  rm -rf "$build"
done
# The source stays for a later recipe; the package lists are of no further use.
rm -rf "$work/apt"
echo "$kits"
