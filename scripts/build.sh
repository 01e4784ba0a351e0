#!/usr/bin/env bash
# Configures and builds one variant:
#   release  optimized, everything (default)
#   asan     AddressSanitizer + UBSan, every test suite
#   tsan     ThreadSanitizer, only the suites marked THREADED in tests/ (and what they load)
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}
jobs=$(nproc)

# Warnings as errors in these builds (-Wall -Wextra -Wshadow -Wnon-virtual-dtor).
werror=${TESSARO_WERROR:-ON}

common=(-DTESSARO_WERROR="$werror")
case "$variant" in
  release) cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${common[@]}" >/dev/null ;;
  asan) cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=ON \
          -DTESSARO_BENCH=OFF "${common[@]}" >/dev/null ;;
  tsan) cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_TSAN=ON \
          -DTESSARO_BENCH=OFF "${common[@]}" >/dev/null ;;
  *) echo "unknown variant $variant" >&2; exit 2 ;;
esac
cmake --build "build/$variant" -j"$jobs"
