#!/usr/bin/env bash
# Installs the dependencies, builds the program and prints the demo snapshot (the interactive
# demo takes its place once it is built).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zelk-tui >/dev/null
exec build/release/app/zelk-tui --snapshot
