#!/usr/bin/env bash
# The main job with no board attached: the simulated target stands on a pseudo-terminal,
# Corvexia's window is started beside a settings file that names it, and the target's boot
# loader asks for the sample firmware. Prints the target's summary and exits 0 when the
# target holds the image, byte for byte as srec_cat decodes the HEX file.
#
# With a display the window stays open afterwards (Reset programs again; close the window
# to end). Without one the window runs under Xvfb and a picture of it is saved.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
corvexia=$build/app/corvexia
target=$build/tools/corvexia-target
hex=$root/examples/atmega32_data.hex
device=ATmega32 flash_size=32768
screenshot=${DEMO_SCREENSHOT:-$root/build/demo-window.png}

if [ -z "${DISPLAY:-}" ] && [ "${1:-}" != --under-xvfb ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --under-xvfb
fi
headless=false
[ "${1:-}" = --under-xvfb ] && headless=true

work=$(mktemp -d /tmp/corvexia-demo.XXXXXX)
target_pid= corvexia_pid=
cleanup() {
  [ -n "$corvexia_pid" ] && kill -TERM "$corvexia_pid" 2>/dev/null || true
  [ -n "$target_pid" ] && kill -TERM "$target_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$target" --device "$device" --flash --baud 115200 --ping-timeout-ms 600000 \
  --flash-out "$work/flash.bin" --format bin --link "$work/port" >"$work/target.out" 2>"$work/target.err" &
target_pid=$!
for _ in $(seq 100); do grep -q '^PTY ' "$work/target.out" 2>/dev/null && break; sleep 0.05; done
echo "Simulated $device boot loader on $(sed -n 's/^PTY //p' "$work/target.out") (link $work/port)"

# A copy of the program beside its settings file, as it is installed for an operator.
cp "$corvexia" "$work/corvexia"
{
  $headless && printf '[Form]\nTop=0\nLeft=0\n'
  printf '[Comm]\nPort=%s\nBaudRate ItemIndex=4\n[File]\nFlash Dir=%s\nEEprom Dir=\n' "$work/port" "$hex"
} >"$work/corvexia.INI"
"$work/corvexia" >"$work/corvexia.out" 2>&1 &
corvexia_pid=$!

for _ in $(seq 300); do
  grep -q '^END SUMMARY 1' "$work/target.out" && break
  kill -0 "$corvexia_pid" 2>/dev/null || { echo "corvexia ended early:" >&2; cat "$work/corvexia.out" >&2; exit 1; }
  sleep 0.1
done
sed -n '/^SUMMARY 1$/,/^END SUMMARY 1$/p' "$work/target.out"
sleep 0.5  # the target writes its memory files; the last messages reach the window

srec_cat "$hex" -intel -fill 0xFF 0 "$flash_size" -o "$work/expected.bin" -binary
result=0
if grep -qx 'end: complete' "$work/target.out" && cmp -s "$work/expected.bin" "$work/flash.bin"; then
  echo "The target holds $(basename "$hex") byte for byte."
else
  echo "The target does not hold $(basename "$hex")." >&2
  result=1
fi

if $headless; then
  mkdir -p "$(dirname "$screenshot")"
  import -window root -crop 697x673+0+0 "$screenshot" && echo "Window picture: $screenshot"
  kill -TERM "$corvexia_pid"
  wait "$corvexia_pid" || result=1
  corvexia_pid=
else
  echo "The window stays open: Reset programs the target again; close the window to end."
  wait "$corvexia_pid" || true
  corvexia_pid=
fi
exit $result
