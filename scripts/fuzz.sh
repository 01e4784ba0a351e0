#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds (10).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target reg_parser_fuzz
mkdir -p build/fuzz/corpus/reg
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n"x"=dword:00000001\n@="t"\n"h"=hex(2):41,00,00,00\n' \
  >build/fuzz/corpus/reg/seed.reg
build/fuzz/bin/reg_parser_fuzz -max_total_time="$seconds" -max_len=4096 build/fuzz/corpus/reg
