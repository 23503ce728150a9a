#!/usr/bin/env bash
# make fuzz: builds the libFuzzer targets of tests/fuzz with clang (address and undefined
# behaviour checks on) in a build folder of their own and runs each for a set time, seeded
# from tests/data/ and examples/ (the settings file from tests/fuzz/seeds/settings/ too).
#   scripts/fuzz.sh [BUILD-DIR] [SECONDS-EACH]     (defaults: build-fuzz, 300)
# Without clang and its fuzzer runtime it says so and does nothing (exit 0), so that make
# test passes where they are missing. New inputs go to BUILD-DIR/corpus, findings to
# BUILD-DIR/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-300}
jobs=${JOBS:-8}

if ! command -v clang++ >/dev/null 2>&1 ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then
  echo "fuzz: clang++ with libFuzzer is not installed; skipped"
  exit 0
fi

generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER=clang++ -DCORVEXIA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

mkdir -p "$build/findings"
status=0
for name in flash_image eeprom_records settings_file dispatcher; do
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=("$root/tests/data" "$root/examples")
  [ "$name" = settings_file ] && seeds+=("$root/tests/fuzz/seeds/settings")
  echo "fuzz: $name for ${seconds} s"
  if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "$corpus" "${seeds[@]}" \
       >"$build/fuzz_$name.log" 2>&1; then
    echo "fuzz: $name found a failure; see $build/fuzz_$name.log and $build/findings/"
    tail -40 "$build/fuzz_$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz_$name.log" | sed "s/^/  /"
  fi
done
exit $status
