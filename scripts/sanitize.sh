#!/usr/bin/env bash
# Runs tests under a sanitizer in a build folder of its own.
#   scripts/sanitize.sh asan   the whole test suite under AddressSanitizer, LeakSanitizer
#                              and UndefinedBehaviorSanitizer (build-asan/)
#   scripts/sanitize.sh tsan   the thread test under ThreadSanitizer (build-tsan/)
# Both builds use g++ at -O1, which links the sanitizer runtime into the plug-in
# modules as well, so their export list and --no-undefined stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: sanitize.sh asan|tsan}
jobs=$(nproc)

case $kind in
  asan)
    build=${ASAN_BUILD_DIR:-$root/build-asan}
    flags="-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    targets=()
    tests=()
    # LeakSanitizer (gcc 12) crashes while scanning the dynamic TLS of a dlopen'ed
    # plug-in whose logger has run (glibc 2.36); without the __tls_get_addr hook it
    # scans static TLS and every heap block as usual.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:intercept_tls_get_addr=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
    ;;
  tsan)
    build=${TSAN_BUILD_DIR:-$root/build-tsan}
    flags="-O1 -g -fsanitize=thread"
    targets=(--target quorvel_stress_tests)
    tests=(-R PluginThreads)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  *)
    echo "usage: sanitize.sh asan|tsan" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_C_FLAGS_SANITIZE="$flags" \
  -DCMAKE_CXX_FLAGS_SANITIZE="$flags" -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs" "${targets[@]}"
run=()
# ThreadSanitizer's fixed memory layout fails on kernels with wide address randomisation.
if [ "$kind" = tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j"$jobs" "${tests[@]}"
