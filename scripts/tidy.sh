#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the sources under src/, with the compile commands
# of build/release (configure it first). Arguments, if any, are regular expressions picking
# the files; by default every file under src/.
set -euo pipefail
cd "$(dirname "$0")/.."
db=build/release
if [[ ! -f $db/compile_commands.json ]]; then
  echo "no $db/compile_commands.json: run scripts/build.sh release first" >&2
  exit 2
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
if (($# == 0)); then set -- "$PWD/src/"; fi
"$runner" -clang-tidy-binary "$tidy" -p "$db" -quiet -j"$(nproc)" "$@"
