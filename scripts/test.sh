#!/usr/bin/env bash
# The CI run: installs what is missing; builds release, ASan/UBSan and the ThreadSanitizer
# subset; runs clang-tidy and the fuzz targets for a few seconds each; starts Xvfb and a
# PulseAudio null sink; runs every test in release and ASan and the threaded suites under
# TSan; stops the services afterwards. Prints the wall and CPU (user+sys) time of every stage.
# Exits non-zero when any stage fails, after running the others.
set -euo pipefail
cd "$(dirname "$0")/.."
# Five targets of 4 s share one core while the media fuzzer takes its 20 s on the other.
fuzz_seconds=${TESSARO_FUZZ_SECONDS:-4}

status=0
timings=()
cpu_ticks() {  # user+sys clock ticks of this shell's finished children so far
  local stat
  stat=$(</proc/$$/stat)
  stat=${stat##*) }  # the fields after the command name
  awk '{ print $14 + $15 }' <<<"$stat"
}
tick=$(getconf CLK_TCK)
stage() {  # stage NAME COMMAND...: runs the command, records its wall and CPU time, remembers a failure
  local name=$1 start=$SECONDS cpu rc=0
  shift
  echo "==== $name"
  cpu=$(cpu_ticks)
  "$@" || rc=$?
  timings+=("$(printf '%-14s %4ds %5ds cpu %s' "$name" $((SECONDS - start)) $((($(cpu_ticks) - cpu) / tick)) \
    "$([[ $rc == 0 ]] && echo ok || echo FAILED)")")
  if [[ $rc != 0 ]]; then status=1; fi
  return 0
}
report() {
  echo "==== stage times"
  printf '%s\n' "${timings[@]}"
  printf '%-14s %4ds %5ds cpu\n' total $SECONDS $(($(cpu_ticks) / tick))
}

stage install scripts/install.sh
if [[ $status != 0 ]]; then report; exit 1; fi
stage build-release scripts/build.sh release
stage build-asan scripts/build.sh asan
stage build-tsan scripts/build.sh tsan
# Every file: a clean clone has nothing "changed" against its origin.
stage clang-tidy env TESSARO_TIDY_ALL=1 scripts/tidy.sh
stage fuzz scripts/fuzz.sh "$fuzz_seconds"

source scripts/services.sh
trap stop_services EXIT
start_services

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1"
# Most cases wait on the wall clock (playback in real time, servers, windows): at two per core
# the release and ASan runs still left a quarter to a third of the CPU idle, so they run three
# per core; ThreadSanitizer's cases need several times the CPU and run two per core.
jobs=$(nproc)
test_jobs=${TESSARO_TEST_JOBS:-$((3 * jobs))}
tsan_jobs=${TESSARO_TSAN_JOBS:-$((2 * jobs))}
stage test-release ctest --test-dir build/release --output-on-failure -j"$test_jobs"
# The sanitizer runs give a failing test more runs: LeakSanitizer's own tracer crashes now and
# then at exit (signal 11 inside it, scanning a thread's TLS, after the test had passed; a few
# times in a run of the ASan suites). The release run, where no sanitizer stands between a test
# and its result, gives none.
stage test-asan ctest --test-dir build/asan --output-on-failure -j"$test_jobs" --repeat until-pass:3
stage test-tsan ctest --test-dir build/tsan --output-on-failure -j"$tsan_jobs" --repeat until-pass:2
report
exit $status
