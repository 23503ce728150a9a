#!/usr/bin/env bash
# Programs an emulated ATmega that runs Corvexia's boot loader with the real corvexia
# executable, started as an operator would start it: a copy of the program beside a settings
# file that names the chip's pseudo-terminal and a Flash file. When the boot loader hands
# over, the chip's Flash must equal the HEX file as srec_cat decodes it, 0xFF where the file
# gives nothing, with the boot loader itself still in its section.
#
# The cli-every-memory case has corvexia-cli program the Flash, the EEPROM and the lock bits
# instead, and checks all three; locked-application does the same on a chip whose lock bits
# already close its application section, which must fail the board and leave the Flash as
# it was; gained-byte does it over a line that gains a byte inside the first page record.
#
# e2e_avr.sh CORVEXIA CORVEXIA_AVR FIRMWARE_DIR EXAMPLES CASE [CORVEXIA_CLI]
set -euo pipefail

corvexia=$1 chip=$2 firmware=$3 examples=$4 case=$5 cli=${6:-}
work=$(mktemp -d /tmp/corvexia-avr-e2e.XXXXXX)
chip_pid= corvexia_pid= reader_pid=

cleanup() {
  [ -n "$corvexia_pid" ] && kill -KILL "$corvexia_pid" 2>/dev/null || true
  [ -n "$chip_pid" ] && kill -KILL "$chip_pid" 2>/dev/null || true
  [ -n "$reader_pid" ] && kill -KILL "$reader_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case): $*" >&2
  for f in chip.out chip.err corvexia.out cli.out; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }
  done
  [ -f "$work/uart.log" ] && { echo "--- uart.log" >&2; od -A x -t x1z "$work/uart.log" | tail -20 >&2; }
  exit 1
}

device=ATmega32 mcu=atmega32 words=256 flash_size=32768
hex=$examples/atmega32_data.hex
expected_hex= eeprom_hex= cli_expect=0 first_request=283f
chip_options=(--power-on-at-baud 115200 --exit-after-starts 1)
window=yes
expect=("application starts: 1" "boot section writes: 0" "rww faults: 0" "boot loader overruns: 0")
case $case in
  atmega32) ;;
  atmega128)
    # Above 64 KB: RAMPZ on the chip, a type 02 record in the file.
    device=ATmega128 mcu=atmega128 words=512 flash_size=131072 hex=$examples/atmega128_table.hex ;;
  corrupted-record)
    # A byte of the first page record damaged on the line: the boot loader asks again.
    chip_options+=(--corrupt-received 100)
    expect+=("corrupted bytes: 1") ;;
  application-output)
    hex=$firmware/sample-atmega32.hex ;;
  reaching-boot-section)
    # Pages 0x7C00 to 0x7FFF, two of them in the boot section the target reports: the window
    # sends none of the image (the end marker at once), so the Flash stays erased, and the
    # erased application hands back to the boot loader, which is refused again.
    srec_cat "$firmware/sample-atmega32.hex" -intel -generate 0x7C00 0x8000 -repeat-string "corvexia" \
      -o "$work/reaching.hex" -intel
    hex=$work/reaching.hex
    expect=("page writes: 0" "boot section writes: 0" "rww faults: 0" "boot loader overruns: 0") ;;
  no-host)
    window=no hex=$firmware/sample-atmega32.hex
    chip_options=(--application "$hex" --exit-after-starts 1) ;;
  cli-every-memory)
    window=cli eeprom_hex=$examples/atmega32_data_eeprom.hex
    chip_options+=(--eeprom-out "$work/eeprom.bin")
    expect+=("lock byte: 0xFB") ;;
  gained-byte)
    # A glitch read as one more byte inside the first page record: the boot loader lets the
    # rest of the record pass before it asks again, so the copy sent again is read in step
    # (out of step, every copy would be damaged and corvexia-cli would give the board up).
    window=cli eeprom_hex=$examples/atmega32_data_eeprom.hex
    chip_options+=(--gain-received 100 --eeprom-out "$work/eeprom.bin")
    expect+=("gained bytes: 1" "lock byte: 0xFB") ;;
  locked-application)
    # Application protection mode 2 from an earlier run (lock byte 0xFB): SPM can no longer
    # write the application section, so the boot loader does not ask for the Flash.
    window=cli eeprom_hex=$examples/atmega32_data_eeprom.hex hex=$firmware/sample-atmega32.hex
    expected_hex=$examples/atmega32_data.hex cli_expect=1 first_request=293f
    chip_options+=(--lock-byte 0xFB --application "$expected_hex" --eeprom-out "$work/eeprom.bin")
    expect+=("lock byte: 0xFB" "locked section writes: 0") ;;
  *) fail "unknown case" ;;
esac
boot=$firmware/corvexia-boot-$mcu.hex
expected_hex=${expected_hex:-$hex}

"$chip" --device "$device" --boot-words "$words" --boot "$boot" "${chip_options[@]}" --grace-ms 300 \
  --flash-out "$work/flash.bin" --uart-log "$work/uart.log" --link "$work/port" \
  >"$work/chip.out" 2>"$work/chip.err" &
chip_pid=$!
for _ in $(seq 100); do grep -q '^PTY ' "$work/chip.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^PTY ' "$work/chip.out" || fail "the emulated chip did not start"

if [ "$window" = yes ]; then
  cp "$corvexia" "$work/corvexia"
  cat >"$work/corvexia.INI" <<INI
[Comm]
Port=$work/port
BaudRate ItemIndex=4
[File]
Flash Dir=$hex
EEprom Dir=
INI
  QT_QPA_PLATFORM=offscreen "$work/corvexia" >"$work/corvexia.out" 2>&1 &
  corvexia_pid=$!
elif [ "$window" = cli ]; then
  # The chip starts when the line is set; no reset text is needed.
  set +e
  "$cli" -P "$work/port" -f "$hex" -e "$eeprom_hex" -l 2,1 -r "" >"$work/cli.out" 2>&1
  cli_status=$?
  set -e
  [ "$cli_status" -eq "$cli_expect" ] || fail "corvexia-cli exited $cli_status, not $cli_expect"
  [ "$cli_expect" -eq 0 ] || grep -q "without asking for the Flash" "$work/cli.out" ||
    fail "corvexia-cli did not say that the Flash was never asked for"
else
  # Nobody echoes: the application starts after the ping time-out; what it says is read on
  # the pseudo-terminal.
  python3 - "$work/port" "$work/read.out" <<'PY' &
import os, sys, termios, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd, termios.TCSANOW)
got = b""
end = time.time() + 10
while time.time() < end and b"HI, OK\r\n" not in got:
    try:
        got += os.read(fd, 256)
    except BlockingIOError:
        time.sleep(0.01)
open(sys.argv[2], "wb").write(got)
PY
  reader_pid=$!
fi

status=
for _ in $(seq 900); do
  if ! kill -0 "$chip_pid" 2>/dev/null; then
    set +e; wait "$chip_pid"; status=$?; set -e
    break
  fi
  [ -z "$corvexia_pid" ] || kill -0 "$corvexia_pid" 2>/dev/null || fail "corvexia ended on its own"
  sleep 0.1
done
chip_pid=
[ -n "$status" ] || fail "the application did not start within 90 s"
[ "$status" -eq 0 ] || fail "the emulated chip exited $status"
for line in "${expect[@]}"; do
  grep -qx "$line" "$work/chip.out" || fail "chip summary lacks '$line'"
done

if [ -n "$corvexia_pid" ]; then
  kill -TERM "$corvexia_pid"
  set +e; wait "$corvexia_pid"; set -e
  corvexia_pid=
fi

case $case in
  reaching-boot-section)
    # Nothing of the image: the boot loader alone.
    srec_cat "$boot" -intel -fill 0xFF 0 "$flash_size" -o "$work/expected.bin" -binary ;;
  *)
    srec_cat '(' "$expected_hex" -intel "$boot" -intel ')' -fill 0xFF 0 "$flash_size" -o "$work/expected.bin" -binary ;;
esac
cmp "$work/expected.bin" "$work/flash.bin" || fail "the chip's Flash differs from $expected_hex with the boot loader"
if [ -n "$eeprom_hex" ]; then
  srec_cat "$eeprom_hex" -intel -fill 0xFF 0 1024 -o "$work/expected-eeprom.bin" -binary
  cmp "$work/expected-eeprom.bin" "$work/eeprom.bin" || fail "the chip's EEPROM differs from $eeprom_hex"
fi

# The line as the boot loader led it: pings, then (with a host) the information codes and
# the requests, and the application's line last.
log=$(od -A n -t x1 -v "$work/uart.log" | tr -d ' \n')
banner=$(printf 'HI, OK\r\n' | od -A n -t x1 -v | tr -d ' \n')
case $case in
  no-host)
    [[ $log =~ ^(55)+40$banner$ ]] || fail "the line was not pings, 0x40 and the application's line"
    wait "$reader_pid" || true; reader_pid=
    grep -q "HI, OK" "$work/read.out" || fail "nothing read on the pseudo-terminal"
    ;;
  *)
    codes=$([ "$device" = ATmega128 ] && echo 4454637034 || echo 4553626e32)
    [[ $log =~ ^(55)+${codes}${first_request} ]] ||
      fail "the conversation did not open with the information codes and the request ${first_request}"
    case $case in corrupted-record | gained-byte)
      [[ $log =~ 283f2d ]] || fail "the damaged record was not asked for again" ;;
    esac
    [ "$case" != application-output ] || [[ $log =~ 40$banner$ ]] || fail "the application's line did not follow 0x40"
    ;;
esac
echo "ok ($case)"
