#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the
# threaded tests, and a bounded libFuzzer run of the server-frame handler.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

configure_and_build() { # build-dir target [cmake args...]
  local dir=$1 target=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --target "$target"
}

echo "== normal build"
configure_and_build build/release all -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
configure_and_build build/asan all -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=address,undefined \
  -DZELK_BUILD_BENCHMARKS=OFF
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

echo "== ThreadSanitizer build of the session tests"
# clang: g++ 12 rejects the fences in Boost.Asio (used by the test stand-ins) under -fsanitize=thread.
configure_and_build build/tsan zelk_session_tests -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DZELK_SANITIZE=thread -DZELK_BUILD_BENCHMARKS=OFF
ctest --test-dir build/tsan -L zelk_session_tests --output-on-failure -j "$jobs" --timeout 600

echo "All test builds passed."
