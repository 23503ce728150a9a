#!/usr/bin/env bash
# The picture of the Windows window under Wine beside the Linux one: the 32-bit build from
# the folder make windows lays out (its DLLs and plugins beside it) programs the simulated
# target through COM3, under Xvfb, in a Wine prefix of its own that draws on the display.
#
#   scripts/screenshot-wine.sh [build] [output.png]
#
# Defaults: build (with build/windows/corvexia-win32 and build/tools/corvexia-target) and
# docs/corvexia-main-wine.png. Needs Wine, xvfb-run and ImageMagick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
output="$(realpath -m "${2:-$root/docs/corvexia-main-wine.png}")"
[ -f "$build/windows/corvexia-win32/corvexia.exe" ] || { echo "no $build/windows/corvexia-win32: make windows first" >&2; exit 1; }

# A fixed folder, so the Flash path in the picture is the same at every run.
work="${TMPDIR:-/tmp}/corvexia-screenshot-wine"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$build/windows/corvexia-win32" "$work/app"
cp "$root/examples/atmega32_data.hex" "$work/"
# Made without a display, then ended: its desktop must not live on into the Xvfb session.
wineboot -i >/dev/null 2>&1
wineserver -k

cat >"$work/session.sh" <<'SESSION'
set -euo pipefail
cd "$1"
# No window manager under Xvfb: Wine draws the frame itself and does not wait for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$2" --device ATmega32 --flash --conversations 1 --ping-timeout-ms 60000 --link "$1/port" >target.out 2>&1 &
for _ in $(seq 100); do grep -q '^PTY ' target.out && break; sleep 0.05; done
ln -sfn "$(sed -n 's/^PTY //p' target.out)" "$WINEPREFIX/dosdevices/com3"
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial3' /d COM3 /f >/dev/null 2>&1
flash="Z:$(echo "$1/atmega32_data.hex" | tr / '\\')"
printf '[Form]\nTop=0\nLeft=0\n[Comm]\nPort=COM3\nBaudRate ItemIndex=4\n[File]\nFlash Dir=%s\nEEprom Dir=\n' "$flash" \
  >app/corvexia.INI
wine app/corvexia.exe >corvexia.out 2>&1 &
program=$!
for _ in $(seq 300); do grep -q '^end:' target.out && break; sleep 0.2; done
grep -qx 'end: complete' target.out || { echo "the window did not program the target" >&2; exit 1; }
# The target has gone: the window reports the lost line once.
sleep 1.5
import -window root screen.png
kill "$program" 2>/dev/null || true
SESSION
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$work" "$build/tools/corvexia-target"
# The window with the frame Wine draws, off the black screen.
convert "$work/screen.png" -trim +repage "$output"
echo "wrote $output"
