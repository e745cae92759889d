#!/usr/bin/env bash
# Builds the benchmarks (build-bench/, Release), runs them with repetitions and
# prints the median plug-in / direct ratios as a table, then the peak-heap probe.
# Usage: scripts/bench.sh [REPETITIONS] [extra benchmark flags, e.g. --benchmark_filter=Jpeg]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
repetitions=${1:-5}
shift || true

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvel_bench quorvel_memory_probe >/dev/null

out="$build/bench.json"
"$build/bin/quorvel_bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null

python3 - "$out" <<'PY'
import json, sys
targets = {
    "BM_JpegDecode": ("JPEG whole-image decode (read)", 1.03),
    "BM_JpegEncodeQ90": ("JPEG encode q90 from an in-memory view", 1.05),
    "BM_JpegStrip": ("JPEG 256-row full-width strip ending at row r vs rows 0..r", 1.05),
    "BM_WebPDecode": ("WebP whole-image decode (read)", 1.03),
    "BM_WebPEncode": ("WebP encode", 1.05),
    "BM_WebPRegionOddOrigin": ("WebP 1024x768 region at an odd origin vs cropped decode", 1.10),
}
runs = json.load(open(sys.argv[1]))["benchmarks"]
print("| case | variant | plug-in ms | direct ms | ratio (median) | target | open ms | same output |")
print("|---|---|---|---|---|---|---|---|")
for run in runs:
    if run.get("aggregate_name") != "median":
        continue
    base = run["run_name"].split("/")[0]
    title, target = targets.get(base, (base, float("nan")))
    open_ms = "%.1f" % run["open_ms"] if "open_ms" in run else "-"
    same = "yes" if run.get("identical", 0) >= 1 else "no"
    mark = "" if run["ratio"] <= target else " (missed)"
    print("| %s | %s | %.1f | %.1f | %.3f%s | %.2f | %s | %s |" % (title, run.get("label", ""), run["plugin_ms"],
          run["direct_ms"], run["ratio"], mark, target, open_ms, same))
PY
echo
"$build/bin/quorvel_memory_probe"
