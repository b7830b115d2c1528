#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined-behaviour
# sanitizers) and runs each for a given time on its seed corpus.  Every input
# kept under fuzz/regressions/TARGET (inputs that once crashed) is replayed
# first, as part of the corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, all targets)
# New inputs go to build-fuzz/corpus/TARGET; crashes to build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVA_BUILD_FUZZ=ON -DORVA_BUILD_TESTS=OFF -DORVA_BUILD_TOOLS=OFF -DORVA_BUILD_BENCH=OFF \
  -DORVA_BUILD_JAVA=OFF -DORVA_BUILD_PYTHON=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp | sed 's/^fuzz_//')"); done
fi
mkdir -p build-fuzz/crashes
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  dirs=("build-fuzz/corpus/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  echo "== fuzz_$t: ${seconds}s =="
  rc=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=60 \
    -artifact_prefix="build-fuzz/crashes/$t-" -print_final_stats=1 \
    "${dirs[@]}" >"build-fuzz/fuzz_$t.log" 2>&1 || rc=$?
  grep -E '^(stat::|#[0-9]+ +DONE|==[0-9]+==ERROR|SUMMARY)' "build-fuzz/fuzz_$t.log" | tail -n 12 || true
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$t: FAILED (exit $rc), log in build-fuzz/fuzz_$t.log"
    status=1
  fi
done
exit $status
