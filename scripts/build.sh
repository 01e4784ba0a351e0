#!/usr/bin/env bash
# Configures and builds one variant: release (default) or asan (AddressSanitizer + UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}
jobs=$(nproc)
case "$variant" in
  release) cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null ;;
  asan) cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=ON \
          -DTESSARO_BENCH=OFF >/dev/null ;;
  *) echo "unknown variant $variant" >&2; exit 2 ;;
esac
cmake --build "build/$variant" -j"$jobs"
