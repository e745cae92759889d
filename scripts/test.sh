#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   main   the test suite (build/)
#   asan   the same suite under AddressSanitizer, LeakSanitizer and UBSan (build-asan/)
#   tsan   the thread test under ThreadSanitizer (build-tsan/)
#   fuzz   every fuzz target for FUZZ_SMOKE_SECONDS (default 60) from the seeds (build-fuzz/)
# TEST_STAGES picks stages (default: "main asan tsan fuzz"). The last line
# counts the tests (and fuzz targets) of all stages.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
stages=${TEST_STAGES:-main asan tsan fuzz}

"$root/scripts/setup.sh" || exit 1

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
summary=()

main_stage() {
  set -e
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
}

# Adds one stage's counts: from ctest's summary, from the fuzz targets' lines,
# or one failure when the stage broke before it counted anything.
count() {
  local name=$1 rc=$2 log=$3 p f
  read -r p f < <(awk '
    / tests passed, [0-9]+ tests failed out of / { total = $NF; bad = $4; p += total - bad; f += bad; seen = 1 }
    /^fuzz_[a-z_]+: ok,/ { p++; seen = 1 }
    /^fuzz_[a-z_]+: FAILED,/ { f++; seen = 1 }
    END { if (!seen) { p = 0; f = 0 } print p + 0, f + 0 }' "$log")
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  summary+=("$name: $p passed, $f failed (exit $rc)")
}

for stage in $stages; do
  echo "==== $stage"
  log="$logs/$stage.log"
  case $stage in
    main) (main_stage) 2>&1 | tee "$log" ;;
    asan) "$root/scripts/sanitize.sh" asan 2>&1 | tee "$log" ;;
    tsan) "$root/scripts/sanitize.sh" tsan 2>&1 | tee "$log" ;;
    fuzz) "$root/scripts/fuzz.sh" "${FUZZ_SMOKE_SECONDS:-60}" 2>&1 | tee "$log" ;;
    *) echo "unknown stage $stage" | tee "$log"; false ;;
  esac
  count "$stage" "${PIPESTATUS[0]}" "$log"
done

echo "==== summary"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
