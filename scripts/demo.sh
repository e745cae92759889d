#!/usr/bin/env bash
# Installs what is missing, builds everything, then has the host convert a
# sample picture through both plug-ins: PPM -> JPEG and WebP -> back to PPM/PAM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$build/demo

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

mkdir -p "$out"
# A 256 x 192 colour picture: gradients with a few rings, written as a binary PPM.
LC_ALL=C awk 'BEGIN {
  w = 256; h = 192; printf "P6\n%d %d\n255\n", w, h
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
    d = sqrt((x - 128) ^ 2 + (y - 96) ^ 2); ring = (int(d / 12) % 2) * 60
    printf "%c%c%c", (x + ring) % 256, (y + ring) % 256, (255 - x + y) % 256
  }
}' > "$out/sample.ppm"

quorvel=$build/bin/quorvel
set -x
"$quorvel" info "$build/lib/quorvel-jpeg.so"
"$quorvel" info "$build/lib/quorvel-webp.so"
"$quorvel" convert "$out/sample.ppm" "$out/sample.jpg" --option quality=85
"$quorvel" convert "$out/sample.ppm" "$out/sample.webp"
"$quorvel" probe "$out/sample.jpg"
"$quorvel" probe "$out/sample.webp"
"$quorvel" convert "$out/sample.jpg" "$out/from-jpeg.ppm"
"$quorvel" convert "$out/sample.webp" "$out/from-webp.pam"
"$quorvel" convert "$out/sample.webp" "$out/crop.jpg" --region 33,17,101,77
{ set +x; } 2>/dev/null
cmp -s <(tail -c $((256 * 192 * 3)) "$out/sample.ppm") <(tail -c $((256 * 192 * 3)) "$out/from-webp.pam") \
  && echo "WebP round trip is lossless." || { echo "WebP round trip differs"; exit 1; }
echo "Results in $out"
