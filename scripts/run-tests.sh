#!/usr/bin/env bash
# Builds the project and runs every test:
#   1. the release build's whole suite (unit tests, tool tests, installed package);
#   2. the suite again built with AddressSanitizer + UndefinedBehaviorSanitizer
#      (LeakSanitizer included);
#   3. the thread tests built with ThreadSanitizer;
#   4. a short run of every fuzz target on its seed corpus (when clang is present).
#   scripts/run-tests.sh            # all of it
#   scripts/run-tests.sh --quick    # step 1 only
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

echo "== build (release) =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
echo "== tests (release) =="
ctest --test-dir build --output-on-failure -j"$jobs"
[ "$quick" -eq 1 ] && exit 0

echo "== build (address + undefined-behaviour sanitizers) =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_SANITIZE=ON \
      -DORVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests (address + undefined-behaviour sanitizers) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== build (thread sanitizer) =="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_SANITIZE_THREAD=ON \
      -DORVA_BUILD_BENCH=OFF -DORVA_BUILD_TOOLS=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target test_robustness
echo "== tests (thread sanitizer) =="
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -R 'Threads\.'

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz smoke run =="
  scripts/fuzz.sh 10
else
  echo "== fuzz smoke run skipped: clang++ not installed (scripts/install-deps.sh --fuzz) =="
fi
