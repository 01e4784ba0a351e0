#!/usr/bin/env bash
# The CI run: installs what is missing; builds release, ASan/UBSan and the ThreadSanitizer
# subset; runs clang-tidy and the fuzz targets for a few seconds each; starts Xvfb and a
# PulseAudio null sink; runs every test in release and ASan and the threaded suites under
# TSan; stops the services afterwards. Prints the wall and CPU (user+sys) time of every stage.
# Exits non-zero when any stage fails, after running the others.
#
# With TESSARO_CI_OVERLAP=1 the work that does not depend on the tests runs beside the release
# test run, which leaves about half of the machine idle (most cases wait on real-time playback):
# the sanitizer builds, clang-tidy and the fuzzers, at idle CPU priority (SCHED_IDLE). That
# work is held while the sanitizer suites run: LeakSanitizer's tracer crashed more often beside
# it (2 runs in 15 against 0 in 15), and one ThreadSanitizer case missed its real-time figures.
# Off by default until runs beside the tests are shown to be as steady as runs without.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${TESSARO_FUZZ_SECONDS:-5}
serial=1
[[ ${TESSARO_CI_OVERLAP:-0} == 1 ]] && serial=0

status=0
timings=()
cpu_ticks() {  # user+sys clock ticks of the finished children of the shell with pid $1 so far
  local stat
  stat=$(</proc/"$1"/stat)
  stat=${stat##*) }  # the fields after the command name
  awk '{ print $14 + $15 }' <<<"$stat"
}
tick=$(getconf CLK_TCK)
# timed NAME COMMAND...: runs the command; prints its line of the stage table (wall, CPU, result)
# to fd 3 and returns the command's status.
timed() {
  local name=$1 start=$SECONDS self=$BASHPID cpu rc=0
  shift
  echo "==== $name"
  cpu=$(cpu_ticks "$self")
  "$@" || rc=$?
  printf '%-14s %4ds %5ds cpu %s\n' "$name" $((SECONDS - start)) \
    $((($(cpu_ticks "$self") - cpu) / tick)) "$([[ $rc == 0 ]] && echo ok || echo FAILED)" >&3
  return $rc
}
exec 4>&1
stage() {  # stage NAME COMMAND...: a stage in the foreground
  local line
  line=$(timed "$@" 3>&1 1>&4 || true)
  timings+=("$line")
  [[ $line == *FAILED ]] && status=1
  return 0
}
report() {
  echo "==== stage times"
  printf '%s\n' "${timings[@]}"
  printf '%-14s %4ds %5ds cpu\n' total $SECONDS $(($(cpu_ticks $$) / tick))
}

stage install scripts/install.sh
if [[ $status != 0 ]]; then report; exit 1; fi
stage build-release scripts/build.sh release

# The background chain: each step leaves its line of the stage table in $done_dir/<step> when it
# ends, which is what `await` waits for. Its output goes to its own log, printed at the end, so
# that it does not interleave with the tests'.
done_dir=$(mktemp -d /tmp/tessaro-ci.XXXXXX)
background_log=$done_dir/background.log
steps=(build-asan build-tsan clang-tidy fuzz)
priority=()
[[ $serial == 1 ]] || priority=(chrt --idle 0)
run_step() {
  case "$1" in
    build-asan) "${priority[@]}" scripts/build.sh asan ;;
    build-tsan) "${priority[@]}" scripts/build.sh tsan ;;
    # libFuzzer's hang limit counts wall time, which idle-priority work beside the tests may
    # spend waiting for a core: beside them it is raised from 30 s to 300 s.
    fuzz) TESSARO_FUZZ_TIMEOUT=$([[ $serial == 1 ]] && echo 30 || echo 300) \
            "${priority[@]}" scripts/fuzz.sh "$fuzz_seconds" ;;
    # Every file: a clean clone has nothing "changed" against its origin.
    clang-tidy) "${priority[@]}" env TESSARO_TIDY_ALL=1 scripts/tidy.sh ;;
  esac
}
if [[ $serial == 1 ]]; then
  for step in "${steps[@]}"; do stage "$step" run_step "$step"; done
else
  set -m  # the chain gets a process group of its own, so that a stop ends its builds too
  (
    for step in "${steps[@]}"; do
      timed "$step" run_step "$step" 3>"$done_dir/$step.part" >>"$background_log" 2>&1 || true
      mv "$done_dir/$step.part" "$done_dir/$step"
    done
  ) &
  chain=$!
  set +m
fi
await() {  # await STEP: waits for a step of the background chain, and records its line
  [[ $serial == 1 ]] && return 0
  while [[ ! -f $done_dir/$1 ]] && kill -0 "$chain" 2>/dev/null; do sleep 1; done
  local line="$1 (chain ended early) FAILED"
  [[ -f $done_dir/$1 ]] && line="$(<"$done_dir/$1") (beside the tests)"
  timings+=("$line")
  [[ $line == *FAILED* ]] && status=1
  return 0
}

pause_chain() {  # pause_chain STOP|CONT: holds the background chain, or lets it go on
  [[ $serial == 1 ]] || kill -"$1" -- -"$chain" 2>/dev/null || true
}

source scripts/services.sh
cleanup() {
  stop_services
  if [[ $serial != 1 ]]; then kill -- -"$chain" 2>/dev/null || true; fi
  rm -rf "$done_dir"
}
trap cleanup EXIT
start_services

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1"
jobs=$(nproc)
stage test-release ctest --test-dir build/release --output-on-failure -j"$jobs"
# The sanitizer runs give a failing test more runs: LeakSanitizer's own tracer crashes now and
# then at exit (signal 11 inside it, scanning a thread's TLS, after the test had passed; a few
# times in a run of the ASan suites). The release run, where no sanitizer stands between a test
# and its result, gives none.
await build-asan
pause_chain STOP
stage test-asan ctest --test-dir build/asan --output-on-failure -j"$jobs" --repeat until-pass:3
pause_chain CONT
await build-tsan
pause_chain STOP
stage test-tsan ctest --test-dir build/tsan --output-on-failure -j"$jobs" --repeat until-pass:2
pause_chain CONT
await clang-tidy
await fuzz
if [[ $serial != 1 ]]; then
  wait "$chain" || true
  echo "==== background chain (${steps[*]}), at idle priority beside the tests"
  cat "$background_log"
fi
report
exit $status
