#!/usr/bin/env bash
# Measures, in a real terminal, the live client's time from a message pushed by the stand-in
# service on loopback to its row on the screen and from Enter to "delivered", and the demo's
# time from Enter to "delivered"; the signed-in client's idle cost; then the live client at
# 200x60 with a long conversation open (50,000 messages unless a count is given): key to screen
# above a raw echo program, processor time and bytes written per key, idle cost and peak memory.
# Builds what it needs in build/e2e-latency first. Usage: scripts/e2e-latency.sh [MESSAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/e2e-latency -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_E2E=ON \
  -DZELK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/e2e-latency --target zelk_e2e_latency
sh testing/with-keyring.sh unlocked build/e2e-latency/tests/e2e/zelk_e2e_latency "$@"
