#!/usr/bin/env bash
# make bench: a full ATmega128 (504 Flash pages and 4096 EEPROM bytes) through the
# simulated target at 115200 bit/s with its timing model on, once with the default receive
# path and once with CORVEXIA_STRICT_TIMING=1, which waits out every follow-up read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
bench=$build/tools/corvexia-bench
target=$build/tools/corvexia-target

echo "corvexia-bench on $(nproc) cores, $(uname -sr)"
status=0
"$bench" "$target" || status=1
CORVEXIA_STRICT_TIMING=1 "$bench" "$target" || status=1
exit $status
