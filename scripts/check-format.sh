#!/usr/bin/env bash
# make test: every C++ file of the project as the root .clang-format has it (Debian's
# clang-format 14). The boot loader's and the examples' C for the AVR keep their own
# layout and are not checked. Prints the files that differ and fails; fix them with
#   clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v -E '^(firmware|examples)/')
differing=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then differing+=("$file"); fi
done
if [ ${#differing[@]} -gt 0 ]; then
  echo "check-format: these files differ from .clang-format (clang-format -i fixes them):" >&2
  printf '  %s\n' "${differing[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} C++ files as .clang-format has them"
