#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it with the given files (the bundled
# demo clip when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only the player, its filter modules and the demo clip: the tests are not needed to play.
cmake --build build/release -j"$(nproc)" --target tessaro tessaro_demo
exec build/release/bin/tessaro "$@"
