#!/usr/bin/env bash
# Programs the simulated target with the real corvexia executable, started as an operator
# would start it: a copy of the program beside a settings file that names the target's
# pseudo-terminal and a sample Flash file. What the target then holds must equal the HEX
# file as srec_cat decodes it, 0xFF where the file gives nothing.
#
# e2e_program.sh CORVEXIA TARGET EXAMPLES CASE
set -euo pipefail

corvexia=$1 target=$2 examples=$3 case=$4
work=$(mktemp -d /tmp/corvexia-e2e.XXXXXX)
target_pid= corvexia_pid=

cleanup() {
  [ -n "$corvexia_pid" ] && kill -KILL "$corvexia_pid" 2>/dev/null || true
  [ -n "$target_pid" ] && kill -KILL "$target_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case): $*" >&2
  for f in target.out target.err corvexia.out; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }
  done
  exit 1
}

device=ATmega32 hex=$examples/atmega32_data.hex flash_size=32768
target_options=(--flash)
expect_exit=0
expect=("end: complete" "errors: 0" "unexpected bytes: 0" "refusals: 0")
case $case in
  atmega32) ;;
  atmega128)
    # Larger than 64 KB: the file carries an extended segment address record.
    device=ATmega128 hex=$examples/atmega128_table.hex flash_size=131072 ;;
  repeated-record)
    target_options+=(--repeat-record flash:1:2)
    expect=("end: complete" "errors: 0" "flash repeats asked: 2" "unexpected bytes: 0") ;;
  unticked-eeprom)
    # Only the Flash box is ticked at start: the EEPROM request is refused.
    target_options+=(--eeprom)
    expect=("end: complete" "errors: 0" "refusals: 1" "unexpected bytes: 0") ;;
  line-dropped)
    target_options+=(--drop-after-records 2)
    expect_exit=3 expect=("end: drop") ;;
  *) fail "unknown case" ;;
esac

"$target" --device "$device" "${target_options[@]}" --conversations 1 --ping-timeout-ms 60000 \
  --flash-out "$work/flash.bin" --format bin --link "$work/port" \
  >"$work/target.out" 2>"$work/target.err" &
target_pid=$!
for _ in $(seq 100); do grep -q '^PTY ' "$work/target.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^PTY ' "$work/target.out" || fail "the target did not start"

cp "$corvexia" "$work/corvexia"
cat >"$work/corvexia.INI" <<INI
; kept by Corvexia: comments and keys it does not know stay as they are
[Form]
Top=0
Left=0
[Comm]
Port=$work/port
BaudRate ItemIndex=2
Site=bench 4
[File]
Flash Dir=$hex
EEprom Dir=
[Protocol]
Reset=RESET
INI

QT_QPA_PLATFORM=offscreen "$work/corvexia" >"$work/corvexia.out" 2>&1 &
corvexia_pid=$!

status=
for _ in $(seq 600); do
  if ! kill -0 "$target_pid" 2>/dev/null; then
    set +e; wait "$target_pid"; status=$?; set -e
    break
  fi
  kill -0 "$corvexia_pid" 2>/dev/null || fail "corvexia ended on its own"
  sleep 0.1
done
target_pid=
[ -n "$status" ] || fail "the conversation did not end within a minute"
[ "$status" -eq "$expect_exit" ] || fail "target exit $status, expected $expect_exit"
for line in "${expect[@]}"; do
  grep -qx "$line" "$work/target.out" || fail "target summary lacks '$line'"
done

# Corvexia outlives the conversation (and a pulled line) and closes as a desktop logout
# closes it, writing its settings.
sleep 0.3
kill -0 "$corvexia_pid" 2>/dev/null || fail "corvexia did not survive the conversation"
kill -TERM "$corvexia_pid"
set +e; wait "$corvexia_pid"; corvexia_status=$?; set -e
corvexia_pid=
[ "$corvexia_status" -eq 0 ] || fail "corvexia exited $corvexia_status after SIGTERM"
for line in "Port=$work/port" "BaudRate ItemIndex=2" "BaudRate=38400" "Site=bench 4" \
            "Caption=Corvexia V1.02" "; kept by Corvexia: comments and keys it does not know stay as they are"; do
  grep -qxF "$line" "$work/corvexia.INI" || fail "settings file lacks '$line'"
done

if [ "$case" != line-dropped ]; then
  srec_cat "$hex" -intel -fill 0xFF 0 "$flash_size" -o "$work/expected.bin" -binary
  cmp "$work/expected.bin" "$work/flash.bin" || fail "the target's Flash differs from $hex"
fi
echo "ok ($case)"
