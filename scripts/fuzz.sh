#!/usr/bin/env bash
# Builds the fuzz targets (clang, address and undefined-behaviour sanitizers),
# makes the seed corpora and runs every target for SECONDS, all at once.
# Any crash, leak, timeout, out-of-memory or sanitizer report fails the run.
# Usage: scripts/fuzz.sh [SECONDS] [CORPUS_DIR]
#   SECONDS     per target (default 60)
#   CORPUS_DIR  kept between runs; default: a fresh corpus from the seeds
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TARGETS (default all four),
# FUZZ_LOG_DIR (default build-fuzz/logs), FUZZ_FLAGS (more libFuzzer flags).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=${FUZZ_TARGETS:-"jpeg_extractor webp_extractor jpeg_writer webp_writer"}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_FUZZERS=ON \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

seeds="$build/seeds"
rm -rf "$seeds"
"$root/scripts/fuzz-seeds.sh" "$seeds"
corpus=${2:-}
if [ -z "$corpus" ]; then
  corpus="$build/corpus-run"
  rm -rf "$corpus"
fi
logs=${FUZZ_LOG_DIR:-$build/logs}
mkdir -p "$logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

pids=()
for target in $targets; do
  mkdir -p "$corpus/$target" "$logs/$target"
  dict=()
  case $target in
    *_extractor) maxLen=65536; dict=(-dict="$root/fuzz/${target%%_*}.dict") ;;
    *) maxLen=8192 ;;
  esac
  (cd "$logs/$target" && exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=$maxLen "${dict[@]}" ${FUZZ_FLAGS:-} -print_final_stats=1 "$corpus/$target" "$seeds/$target" >"$logs/$target.log" 2>&1) &
  pids+=($!)
done

failed=0
i=0
for target in $targets; do
  if wait "${pids[$i]}"; then
    status=ok
  else
    status=FAILED
    failed=$((failed + 1))
    echo "---- fuzz_$target failed; the end of its log ($logs/$target.log):"
    grep -v '^#[0-9]' "$logs/$target.log" | tail -40
    ls "$logs/$target"/crash-* "$logs/$target"/leak-* "$logs/$target"/timeout-* "$logs/$target"/oom-* 2>/dev/null || true
  fi
  runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$logs/$target.log")
  echo "fuzz_$target: $status, ${runs:-0} executions in ${seconds}s"
  i=$((i + 1))
done
exit $((failed > 0))
