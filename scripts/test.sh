#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer variants, starts Xvfb and a
# PulseAudio null sink, runs every test in both variants and stops the services afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh release
scripts/build.sh asan

source scripts/services.sh
trap stop_services EXIT
start_services

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build/release --output-on-failure -j"$(nproc)" || status=1
ctest --test-dir build/asan --output-on-failure -j"$(nproc)" || status=1
exit $status
