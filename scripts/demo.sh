#!/usr/bin/env bash
# Installs the dependencies, builds the program and runs the interactive offline demo in this
# terminal (Ctrl-Q quits).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
# The same settings as the test script's normal build, which shares this folder.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build/release --target zelk-tui >/dev/null
exec build/release/app/zelk-tui --demo
