#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the
# threaded tests, and a bounded libFuzzer run of the server-frame handler. Each of the three
# builds also runs the end-to-end scenarios: its own zelk-tui in a real terminal against the
# stand-in service on loopback.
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
configure_and_build build/release all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_E2E=ON
bash scripts/check-ftxui-headers.sh build/release
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
configure_and_build build/asan all -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=address,undefined \
  -DZELK_BUILD_BENCHMARKS=OFF -DZELK_BUILD_E2E=ON
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

echo "== ThreadSanitizer build of the session tests"
# clang: g++ 12 rejects the fences in Boost.Asio (used by the test stand-ins) under -fsanitize=thread.
configure_and_build build/tsan zelk_session_tests -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DZELK_SANITIZE=thread -DZELK_BUILD_BENCHMARKS=OFF
ctest --test-dir build/tsan -L zelk_session_tests --output-on-failure -j "$jobs" --timeout 600

echo "== libFuzzer run of the server-frame handler (AddressSanitizer and UndefinedBehaviorSanitizer)"
# Every library is built with coverage instrumentation; -O1 keeps the generated wire code quick
# to compile. A fresh corpus starts from the test frames each time; a finding fails the run.
configure_and_build build/fuzz zelk_protocol_session_fuzzer -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=fuzzer-no-link" \
  -DZELK_SANITIZE=address,undefined -DZELK_BUILD_FUZZERS=ON -DZELK_BUILD_BENCHMARKS=OFF
cmake --build build/fuzz --target zelk_protocol_session_fuzz_seeds
rm -rf build/fuzz/corpus build/fuzz/findings
mkdir -p build/fuzz/corpus build/fuzz/findings
build/fuzz/tests/session/fuzz/zelk_protocol_session_fuzz_seeds build/fuzz/corpus
build/fuzz/tests/session/fuzz/zelk_protocol_session_fuzzer -max_total_time=60 -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus

echo "== ThreadSanitizer build of the end-to-end scenarios"
cmake -S . -B build/tsan -DZELK_BUILD_E2E=ON >/dev/null
cmake --build build/tsan --target zelk_e2e_tests
ctest --test-dir build/tsan -L zelk_e2e_tests --output-on-failure --timeout 900

echo "All test builds passed."
