#!/usr/bin/env bash
# make bench: a full ATmega128 (504 Flash pages and 4096 EEPROM bytes) through the
# simulated target at 115200 bit/s with its timing model on: once with the default receive
# path, once with CORVEXIA_STRICT_TIMING=1, which waits out every follow-up read, and once
# more with the default path while every core is busy with ordinary-priority work, as when
# a developer compiles while flashing. Then the same board through corvexia-cli, alone and
# eight at once, and the soak: 1000 boards in a row through one
# window, with its memory and descriptors at the start and the end, and the limits of bad
# files and long runs. Last the boot loader on the emulated chip (scripts/bench_boot.py):
# a full ATmega128 and ATmega32 at 115200 and 1 Mbit/s, unchanged, verified, beside the
# design loader, and an ATmega8 beside Optiboot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
bench=$build/tools/corvexia-bench
target=$build/tools/corvexia-target

# Spinners at the ordinary priority, one per core; each ends by itself after the bound
# even if this script is killed, and is ended by its process id when the run is over.
spinners=()
stop_spinners() {
  [ ${#spinners[@]} -gt 0 ] && kill "${spinners[@]}" 2>/dev/null || true
  wait "${spinners[@]}" 2>/dev/null || true
  spinners=()
}
trap stop_spinners EXIT

echo "corvexia-bench on $(nproc) cores, $(uname -sr)"
status=0
"$bench" "$target" || status=1
CORVEXIA_STRICT_TIMING=1 "$bench" "$target" || status=1
for _ in $(seq "$(nproc)"); do
  timeout 600 sh -c 'while :; do :; done' &
  spinners+=($!)
done
"$bench" "$target" "every core busy ($(nproc) ordinary-priority spinners)" || status=1
stop_spinners
"$root/scripts/bench_cli.py" "$build" || status=1
"$root/scripts/bench_station.py" "$build" || status=1
"$build/tools/corvexia-soak" "$target" || status=1
"$root/scripts/bench_boot.py" "$build" "$root" || status=1
exit $status
