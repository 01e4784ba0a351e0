#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the given number of
# seconds (10), or for its own time where the table below gives one; `target=seconds` arguments
# after the first override a target's time. Seeds come from tests/fuzz/corpus/<target>/ (read
# only); what the fuzzer finds goes to build/fuzz/corpus/<target>/, and a crashing input to
# build/fuzz/crashes/. An input that runs longer than TESSARO_FUZZ_TIMEOUT seconds (30) is a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
targets=(reg_parser guid codec_format command_line pulse_format media)
# Media inputs are whole files: they need longer inputs, and more time to get past the headers.
declare -A own_seconds=([media]=20)
declare -A max_len=([media]=32768)
for arg in "${@:2}"; do
  own_seconds[${arg%%=*}]=${arg#*=}
done

generator=()
if [[ ! -f build/fuzz/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
if command -v ld.lld >/dev/null; then generator+=(-DTESSARO_LINKER=lld); fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_BENCH=OFF -DTESSARO_FUZZ=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

# Each fuzzer runs on one core: the targets are shared out among as many lanes as there are
# cores, longest first, each lane running its share one after the other.
run_one() {
  local t=$1 t_seconds=${own_seconds[$1]:-$seconds}
  mkdir -p "build/fuzz/corpus/$t"
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "build/fuzz/bin/${t}_fuzz" \
      -max_total_time="$t_seconds" -max_len="${max_len[$t]:-4096}" \
      -timeout="${TESSARO_FUZZ_TIMEOUT:-30}" -print_final_stats=0 \
      -artifact_prefix="build/fuzz/crashes/${t}-" \
      "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" 2>"build/fuzz/${t}.log"; then
    echo "== ${t}_fuzz for ${t_seconds}s: FAILED"
    tail -n 40 "build/fuzz/${t}.log" >&2
    return 1
  fi
  echo "== ${t}_fuzz for ${t_seconds}s: $(grep -E '^#[0-9]+ *DONE' "build/fuzz/${t}.log" ||
    tail -n 1 "build/fuzz/${t}.log")"
}

mkdir -p build/fuzz/crashes
lanes=$(nproc)
mapfile -t ordered < <(for t in "${targets[@]}"; do echo "${own_seconds[$t]:-$seconds} $t"; done |
  sort -rn | cut -d' ' -f2)
declare -a lane_load=() lane_targets=()
for t in "${ordered[@]}"; do
  best=0
  for ((l = 1; l < lanes; l++)); do
    if ((${lane_load[l]:-0} < ${lane_load[best]:-0})); then best=$l; fi
  done
  lane_load[best]=$((${lane_load[best]:-0} + ${own_seconds[$t]:-$seconds}))
  lane_targets[best]+="$t "
done
pids=()
for ((l = 0; l < lanes; l++)); do
  [[ -n ${lane_targets[l]:-} ]] || continue
  (
    rc=0
    for t in ${lane_targets[l]}; do run_one "$t" || rc=1; done
    exit $rc
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
