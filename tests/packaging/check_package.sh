#!/usr/bin/env bash
# The Debian package, built once and checked from several sides.
#
#   check_package.sh build|lintian|contents|desktop-entry|manual-pages|install BUILD OUT
#
# BUILD is the build folder, OUT the folder the package is made in (build makes it, the
# other checks read it). CORVEXIA_VERSION is the project's version.
set -euo pipefail

check=$1
build=$2
out=$3
version=${CORVEXIA_VERSION:?}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

package() {
  local debs=("$out"/corvexia_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package in $out"
  echo "${debs[0]}"
}

# What the install rules promise, under the package's root.
promised_files() {
  echo usr/bin/corvexia
  echo usr/bin/corvexia-cli
  echo usr/bin/corvexia-target
  echo usr/share/applications/corvexia.desktop
  echo usr/share/mime/packages/corvexia.xml
  echo usr/share/metainfo/example.corvexia.corvexia.metainfo.xml
  echo usr/share/lintian/overrides/corvexia
  echo usr/share/icons/hicolor/scalable/apps/corvexia.svg
  for size in 16 22 24 32 48 64 128 256; do
    echo "usr/share/icons/hicolor/${size}x${size}/apps/corvexia.png"
  done
  for page in corvexia corvexia-cli corvexia-target; do
    echo "usr/share/man/man1/$page.1.gz"
  done
  for doc in README.md copyright changelog.gz docs/corvexia-main.png docs/corvexia-main-wine.png docs/behaviour.md \
    docs/benchmarks.md docs/testing.md tools/README.md firmware/README.md \
    examples/atmega32_data.c examples/atmega32_data.hex examples/atmega32_data_eeprom.hex \
    examples/atmega128_table.c examples/atmega128_table.hex examples/build.sh; do
    echo "usr/share/doc/corvexia/$doc"
  done
}

case $check in
build)
  rm -rf "$out"
  mkdir -p "$out"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack"; }
  dpkg-deb -x "$(package)" "$out/root"
  ;;

lintian)
  # Every tag fails the check, down to the pedantic ones; the package's own overrides say
  # why the few it keeps (the program's own spellings) stay.
  lintian --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 --display-info "$(package)"
  ;;

appstream)
  # What software centres read: valid AppStream metadata that names the package's desktop
  # entry, its programs and its file type.
  metainfo=$out/root/usr/share/metainfo/example.corvexia.corvexia.metainfo.xml
  appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
  grep -q '<launchable type="desktop-id">corvexia.desktop</launchable>' "$metainfo" || fail "no launchable"
  [ -f "$out/root/usr/share/applications/corvexia.desktop" ] || fail "the launchable is not in the package"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version"
  grep -q '<mediatype>text/x-hex</mediatype>' "$metainfo" || fail "the file type is not provided"
  ;;

contents)
  deb=$(package)
  listing=$(dpkg-deb --contents "$deb")
  echo "$listing"
  missing=0
  while read -r file; do
    grep -Eq "^-\S+ root/root .* \./$file$" <<<"$listing" || { echo "missing: $file" >&2; missing=1; }
  done < <(promised_files)
  [ $missing -eq 0 ] || fail "the package lacks what the install rules promise"
  # Programs 0755, every other file 0644, folders 0755, all root's.
  bad=$(awk '($1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x") ||
             ($1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--") ||
             ($1 ~ /^d/ && $1 != "drwxr-xr-x") || $2 != "root/root"' <<<"$listing")
  [ -z "$bad" ] || fail "wrong modes or owners:"$'\n'"$bad"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  # The dependencies come from dpkg-shlibdeps: the Qt libraries the executables link to.
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6serialport6; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library: $depends"
  done
  # The About box's Korean needs a font with Hangul.
  recommends=$(dpkg-deb -f "$deb" Recommends)
  [[ ", $recommends," == *", fonts-nanum | fonts-noto-cjk,"* ]] || fail "Recommends lacks a Hangul font: $recommends"
  for size in 16 22 24 32 48 64 128 256; do
    file "$out/root/usr/share/icons/hicolor/${size}x${size}/apps/corvexia.png" |
      grep -q "PNG image data, $size x $size," || fail "the ${size}x${size} icon is not a PNG of that size"
  done
  ;;

desktop-entry)
  root=$out/root
  entry=$root/usr/share/applications/corvexia.desktop
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
  grep -qx 'Exec=corvexia %f' "$entry" || fail "the entry does not hand the file to corvexia"
  grep -qx 'Categories=Development;Electronics;' "$entry" || fail "categories"
  # The entry's file type is the one the package defines: the shared MIME database, built
  # from the package's definition alone, gives it to *.hex files.
  mime_type=$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$entry")
  database=$out/mime
  rm -rf "$database"
  mkdir -p "$database/packages"
  cp "$root/usr/share/mime/packages/corvexia.xml" "$database/packages/"
  update-mime-database "$database"
  grep -q ":$mime_type:\*\.hex$" "$database/globs2" || fail "*.hex is not $mime_type"
  ;;

manual-pages)
  for page in "$out"/root/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$out/man-$name.err") || fail "man -l $page"
    [ ! -s "$out/man-$name.err" ] || fail "$name(1) renders with warnings: $(cat "$out/man-$name.err")"
    grep -q "^NAME" <<<"$text" || fail "$name(1) has no NAME section"
    grep -Eq "^ +$name +- " <<<"$text" || fail "$name(1) does not name $name"
    grep -q "Corvexia $version" <<<"$text" || fail "$name(1) does not carry version $version"
    # Every long option the program's own help names is in its page.
    if [ "$name" != corvexia ]; then
      options=$("$out/root/usr/bin/$name" --help | grep -oE -- "--[a-z][a-z-]+" | sort -u)
      [ -n "$options" ] || fail "$name --help names no options"
      for option in $options; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || fail "$name(1) does not describe $option"
      done
    fi
  done
  ;;

install)
  # The install rules into a temporary DESTDIR, as a packager runs them; the programs run
  # from there, program the simulated target with the installed sample firmware, and the
  # files are those of the package.
  destdir=$out/destdir
  bin=$destdir/usr/bin
  rm -rf "$destdir"
  DESTDIR=$destdir cmake --install "$build" --prefix /usr >"$out/install.log"
  for program in corvexia corvexia-cli corvexia-target; do
    [ -x "$bin/$program" ] || fail "$program is not installed"
    ! ldd "$bin/$program" | grep "not found" || fail "$program lacks a library"
  done
  [ "$("$bin/corvexia-cli" --version)" = "corvexia-cli $version" ] || fail "corvexia-cli --version"
  help=$("$bin/corvexia-target" --help) || fail "corvexia-target --help"
  grep -q "^Usage: corvexia-target" <<<"$help" || fail "corvexia-target --help: $help"

  examples=$destdir/usr/share/doc/corvexia/examples
  rm -f "$out/port"
  "$bin/corvexia-target" --device ATmega32 --flash --conversations 1 --flash-out "$out/flash.bin" \
    --format bin --link "$out/port" >"$out/target.out" 2>&1 &
  target_pid=$!
  trap 'kill "$target_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -e "$out/port" ] && break; sleep 0.05; done
  "$bin/corvexia-cli" -P "$out/port" -f "$examples/atmega32_data.hex" --timeout 20 >"$out/cli.out" 2>&1 ||
    fail "corvexia-cli did not program the simulated target:"$'\n'"$(cat "$out/cli.out")"
  wait "$target_pid" || fail "corvexia-target: $(cat "$out/target.out")"
  srec_cat "$examples/atmega32_data.hex" -intel -fill 0xFF 0 32768 -o "$out/expected.bin" -binary
  cmp "$out/expected.bin" "$out/flash.bin" || fail "the target's Flash differs from the sample"

  installed=$(cd "$destdir" && find . -type f | sed 's|^\./||' | sort)
  packaged=$(dpkg-deb --contents "$(package)" | awk '$1 ~ /^-/ { sub(/^\.\//, "", $6); print $6 }' | sort)
  [ "$installed" = "$packaged" ] ||
    fail "the install rules and the package differ:"$'\n'"$(diff <(echo "$installed") <(echo "$packaged"))"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
