#!/usr/bin/env bash
# make fuzz: builds the libFuzzer targets of tests/fuzz with clang (address and undefined
# behaviour checks on) in a build folder of their own and runs each for a set time, seeded
# from tests/data/ and examples/ (the settings file from tests/fuzz/seeds/settings/), and
# prints each one's executions a second.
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
# Each target with its seeds and the longest input worth its time: small inputs keep each
# run short, so that many runs fit the time.
targets=(
  "flash_image 4096 $root/tests/data $root/examples"
  "eeprom_records 4096 $root/tests/data $root/examples"
  "settings_file 1024 $root/tests/fuzz/seeds/settings"
  "dispatcher 1024"
  "board_tracker 1024"
  "cli_options 512"
)
for target in "${targets[@]}"; do
  read -r name max_len seeds <<<"$target"
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds} s"
  # shellcheck disable=SC2086 # the seed folders are words of their own
  if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "$corpus" $seeds \
       >"$build/fuzz_$name.log" 2>&1; then
    echo "fuzz: $name found a failure; see $build/fuzz_$name.log and $build/findings/"
    tail -40 "$build/fuzz_$name.log"
    status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$name.log")
    time=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz_$name.log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$build/fuzz_$name.log")
    echo "  $runs runs, ${time} executions a second, peak RSS ${rss} MB"
  fi
done
exit $status
