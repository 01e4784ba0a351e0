#!/usr/bin/env bash
# Writes a contact sheet of the skin (the control bar at scale 1 and 2, every element in every
# state, the context menu and a message box) to the PNG given, default build/skin_sheet.png.
# It needs no display: the sheet is painted into images on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/skin_sheet.png}
[[ -f build/release/CMakeCache.txt ]] || cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j2 --target skin_tests >/dev/null
QT_QPA_PLATFORM=offscreen build/release/bin/skin_tests --sheet="$out"
echo "$out"
