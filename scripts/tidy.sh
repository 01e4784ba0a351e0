#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the sources under src/, with the compile commands
# of build/release (configure it first) for chosen or changed files. Arguments, if any, are
# regular expressions picking the files. Without arguments: when the branch has a merge-base
# with origin/main, only the .cpp files changed since then and those beside a changed header;
# otherwise, or with TESSARO_TIDY_ALL=1, every file under src/ (then build/release is not needed).
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
# The compile commands are GCC's: clang must not fail on the GCC-only warning options in them.
run=("$runner" -clang-tidy-binary "$tidy" -quiet -j"$(nproc)"
  -extra-arg=-Wno-unknown-warning-option)

if (($# == 0)); then
  base=""
  if [[ ${TESSARO_TIDY_ALL:-0} != 1 ]]; then
    base=$(git merge-base HEAD origin/main 2>/dev/null || true)
  fi
  if [[ -n $base ]]; then
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- 'src/*.cpp' 'src/*.h')
    files=()
    for f in "${changed[@]}"; do
      f=${f%.h}
      f=${f%.cpp}
      [[ -f $f.cpp ]] && files+=("$PWD/$f\\.cpp\$")
    done
    if ((${#files[@]} == 0)); then
      echo "clang-tidy: no source under src/ changed since $(git rev-parse --short "$base")"
      exit 0
    fi
    echo "clang-tidy: ${#files[@]} file(s) changed since $(git rev-parse --short "$base")"
    set -- "${files[@]}"
  else
    # Every file, in the unity batches of a build folder that is only configured: the headers a
    # batch shares (Qt's above all) are checked once per batch instead of once per file, the
    # findings are the same and the run takes about 40 % of the time. A batch includes .cpp
    # files by design, so that one check is left to the files compiled alone.
    db=build/tidy
    cmake -S . -B "$db" -DCMAKE_BUILD_TYPE=Release -DTESSARO_UNITY=ON -DTESSARO_TESTS=OFF \
      -DTESSARO_BENCH=OFF >/dev/null
    status=0
    "${run[@]}" -p "$db" -checks=-bugprone-suspicious-include "$PWD/$db/src/.*/Unity/" || status=1
    "${run[@]}" -p "$db" "$PWD/src/" || status=1
    exit $status
  fi
fi
db=build/release
if [[ ! -f $db/compile_commands.json ]]; then
  echo "no $db/compile_commands.json: run scripts/build.sh release first" >&2
  exit 2
fi
"${run[@]}" -p "$db" "$@"
