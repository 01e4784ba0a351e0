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
# Ninja keeps both cores busy where make waits for a library's link before compiling what uses
# it; lld links the many test programs (large under the sanitizers) several times faster than
# ld. A build folder keeps the generator it was made with.
if [[ ! -f build/$variant/CMakeCache.txt ]] && command -v ninja >/dev/null; then common+=(-G Ninja); fi
if command -v ld.lld >/dev/null; then common+=(-DTESSARO_LINKER=lld); fi
# Sanitizer builds: -O1 and line tables only (-g1) keep reports readable and build much faster
# than -O2 -g (the ASan build: 210 s against 357 s on the 2-core CI machine).
# They also compile in unity batches (a quarter less CPU for the ASan build); the release build
# batches only the test suites and compiles the program file by file, so that every source file
# is still checked to include what it uses.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTESSARO_BENCH=OFF -DTESSARO_UNITY=ON)
# The ASan build is made with clang when it is installed: it compiles faster than GCC (one
# Qt-heavy batch: 9.0 s against 10.6 s), its suites take a sixth less CPU (back to back: 137
# against 166 CPU-s), and its UBSan also checks the alignment of references. ThreadSanitizer
# stays with GCC: clang 14's runtime fails a check in a child forked by a threaded process
# (QProcess). A build folder keeps the compiler it was made with.
if [[ $variant == asan && ! -f build/asan/CMakeCache.txt ]] && command -v clang++ >/dev/null; then
  export CC=clang CXX=clang++
fi
case "$variant" in
  release) cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTESSARO_UNITY_TESTS=ON \
             "${common[@]}" >/dev/null ;;
  asan) cmake -S . -B build/asan -DTESSARO_SANITIZE=ON "${sanitized[@]}" "${common[@]}" \
          >/dev/null ;;
  tsan) cmake -S . -B build/tsan -DTESSARO_TSAN=ON "${sanitized[@]}" "${common[@]}" >/dev/null ;;
  *) echo "unknown variant $variant" >&2; exit 2 ;;
esac
cmake --build "build/$variant" -j"$jobs"
