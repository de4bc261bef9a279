#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the
# threaded tests, and bounded libFuzzer runs of the server-frame handler and of the account API's
# answer handling and endpoint parser. The normal, AddressSanitizer and ThreadSanitizer builds
# also run the end-to-end scenarios: their own zelk-tui in a real terminal against the stand-in
# service on loopback.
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

# Line tables (-g1) are all that the backtraces, sanitizer reports and profiles use; full debug
# information of the template-heavy test code made the compilers take up to twice as long.
echo "== normal build"
configure_and_build build/release all -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DZELK_BUILD_E2E=ON
bash scripts/check-ftxui-headers.sh build/release
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
# clang: it builds this code with the sanitizers in half the time g++ takes; the normal build
# keeps g++, so both compilers see every file.
configure_and_build build/asan all -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZELK_SANITIZE=address,undefined -DZELK_BUILD_BENCHMARKS=OFF \
  -DZELK_BUILD_E2E=ON
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

echo "== ThreadSanitizer build of the session and terminal-interface tests"
# clang: g++ 12 rejects the fences in Boost.Asio (used by the test stand-ins) under -fsanitize=thread.
# The end-to-end scenarios of this build are built now too, and run after the fuzzing.
cmake -S . -B build/tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZELK_SANITIZE=thread -DZELK_BUILD_BENCHMARKS=OFF -DZELK_BUILD_E2E=ON >/dev/null
cmake --build build/tsan --target zelk_session_tests zelk_tui_tests zelk_e2e_tests zelk_e2e_layout_tests \
  zelk_e2e_secrets_tests
ctest --test-dir build/tsan -L 'zelk_session_tests|zelk_tui_tests' --output-on-failure -j "$jobs" --timeout 600

echo "== libFuzzer runs of the server-frame handler and of the account answers and endpoint parser"
# Both under AddressSanitizer and UndefinedBehaviorSanitizer.
# Every library is built with coverage instrumentation; -O1 keeps the generated wire code quick
# to compile. A fresh corpus starts from the test inputs each time; a finding fails the run.
configure_and_build build/fuzz zelk_protocol_session_fuzzer -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=fuzzer-no-link" \
  -DZELK_SANITIZE=address,undefined -DZELK_BUILD_FUZZERS=ON -DZELK_BUILD_BENCHMARKS=OFF
cmake --build build/fuzz --target zelk_protocol_session_fuzz_seeds zelk_service_answer_fuzzer \
  zelk_service_answer_fuzz_seeds
run_fuzzer() { # name seed-writer fuzzer seconds
  local name=$1 seeds=$2 fuzzer=$3 seconds=$4
  local corpus=build/fuzz/corpus/$name findings=build/fuzz/findings/$name
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings"
  "$seeds" "$corpus"
  "$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
}
# Each fuzzer uses one processor: both run at once, each into its own log, shown when both ended.
run_fuzzer protocol-session build/fuzz/tests/session/fuzz/zelk_protocol_session_fuzz_seeds \
  build/fuzz/tests/session/fuzz/zelk_protocol_session_fuzzer 30 >build/fuzz/protocol-session.log 2>&1 &
protocol_session=$!
run_fuzzer service-answers build/fuzz/tests/service/fuzz/zelk_service_answer_fuzz_seeds \
  build/fuzz/tests/service/fuzz/zelk_service_answer_fuzzer 30 >build/fuzz/service-answers.log 2>&1 &
service_answers=$!
fuzz_status=0
wait "$protocol_session" || fuzz_status=1
wait "$service_answers" || fuzz_status=1
cat build/fuzz/protocol-session.log build/fuzz/service-answers.log
[ "$fuzz_status" = 0 ] || { echo "A fuzzer found a fault: see build/fuzz/findings." >&2; exit 1; }

echo "== ThreadSanitizer runs of the end-to-end scenarios"
ctest --test-dir build/tsan -L zelk_e2e_tests --output-on-failure --timeout 900

echo "All test builds passed."
