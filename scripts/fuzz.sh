#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the given number of
# seconds (10), or for its own time where the table below gives one; `target=seconds` arguments
# after the first override a target's time. Seeds come from tests/fuzz/corpus/<target>/ (read
# only); what the fuzzer finds goes to build/fuzz/corpus/<target>/, and a crashing input to
# build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
targets=(reg_parser guid codec_format command_line pulse_format media)
# Media inputs are whole files: they need longer inputs, and more time to get past the headers.
declare -A own_seconds=([media]=60)
declare -A max_len=([media]=32768)
for arg in "${@:2}"; do
  own_seconds[${arg%%=*}]=${arg#*=}
done

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_BENCH=OFF -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

status=0
mkdir -p build/fuzz/crashes
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  t_seconds=${own_seconds[$t]:-$seconds}
  echo "== ${t}_fuzz for ${t_seconds}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "build/fuzz/bin/${t}_fuzz" \
      -max_total_time="$t_seconds" -max_len="${max_len[$t]:-4096}" -timeout=30 -print_final_stats=0 \
      -artifact_prefix="build/fuzz/crashes/${t}-" \
      "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" 2>"build/fuzz/${t}.log"; then
    tail -n 40 "build/fuzz/${t}.log" >&2
    status=1
  else
    grep -E '^#[0-9]+ *DONE' "build/fuzz/${t}.log" || tail -n 1 "build/fuzz/${t}.log"
  fi
done
exit $status
