#!/usr/bin/env bash
# Installs the dependencies, builds the program and runs the interactive offline demo in this
# terminal (Ctrl-Q quits).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zelk-tui >/dev/null
exec build/release/app/zelk-tui --demo
