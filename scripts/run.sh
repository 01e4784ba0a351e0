#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it with the given files (the bundled
# demo clip when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh release
exec build/release/bin/tessaro "$@"
