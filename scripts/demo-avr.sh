#!/usr/bin/env bash
# The boot loader on an emulated chip: an ATmega32 (or DEVICE=ATmega128) runs Corvexia's boot
# loader in simavr behind a pseudo-terminal, Corvexia's window (offscreen) programs it with
# the sample application, and the application's first words are printed as the chip sent
# them. Exits 0 when the chip's Flash then holds the HEX file and the boot loader, byte for
# byte as srec_cat decodes them. FLASH=file.hex programs another image.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
device=${DEVICE:-ATmega32}
case $device in
  ATmega32) mcu=atmega32 words=256 flash_size=32768 ;;
  ATmega128) mcu=atmega128 words=512 flash_size=131072 ;;
  *) echo "demo-avr: DEVICE is ATmega32 or ATmega128" >&2; exit 2 ;;
esac
hex=${FLASH:-$build/firmware/sample-$mcu.hex}
boot=$build/firmware/corvexia-boot-$mcu.hex

work=$(mktemp -d /tmp/corvexia-demo-avr.XXXXXX)
chip_pid= corvexia_pid=
cleanup() {
  [ -n "$corvexia_pid" ] && kill -TERM "$corvexia_pid" 2>/dev/null || true
  [ -n "$chip_pid" ] && kill -TERM "$chip_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/corvexia-avr" --device "$device" --boot-words "$words" --boot "$boot" \
  --power-on-at-baud 115200 --exit-after-starts 1 --grace-ms 500 \
  --flash-out "$work/flash.bin" --uart-log "$work/uart.log" --link "$work/port" \
  >"$work/chip.out" 2>"$work/chip.err" &
chip_pid=$!
for _ in $(seq 100); do grep -q '^PTY ' "$work/chip.out" 2>/dev/null && break; sleep 0.05; done
echo "Emulated $device with Corvexia's boot loader" \
  "on $(sed -n 's/^PTY //p' "$work/chip.out")"

cp "$build/app/corvexia" "$work/corvexia"
printf '[Comm]\nPort=%s\nBaudRate ItemIndex=4\n[File]\nFlash Dir=%s\nEEprom Dir=\n' "$work/port" "$hex" >"$work/corvexia.INI"
QT_QPA_PLATFORM=offscreen "$work/corvexia" >"$work/corvexia.out" 2>&1 &
corvexia_pid=$!

set +e; wait "$chip_pid"; status=$?; set -e
chip_pid=
sed -n '/^SUMMARY$/,/^END SUMMARY$/p' "$work/chip.out"
echo "--- the chip's line, boot loader then application:"
# Boot loader commands in hex, the application's text as it is.
python3 - "$work/uart.log" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = data.rfind(b"@")
print(" ".join("%02X" % b for b in data[:at + 1]))
print(data[at + 1:].decode("ascii", "replace"), end="")
PY
echo "---"
srec_cat '(' "$hex" -intel "$boot" -intel ')' -fill 0xFF 0 "$flash_size" -o "$work/expected.bin" -binary
if [ "$status" -eq 0 ] && grep -qx 'application starts: 1' "$work/chip.out" && cmp -s "$work/expected.bin" "$work/flash.bin"; then
  echo "demo-avr: the chip holds $(basename "$hex") and its boot loader, byte for byte"
else
  echo "demo-avr: FAILED" >&2
  exit 1
fi
