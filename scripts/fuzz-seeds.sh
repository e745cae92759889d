#!/usr/bin/env bash
# Makes the fuzzers' seed corpora with the codecs' own tools (cjpeg, jpegtran,
# cwebp, img2webp, webpmux): small pictures in many coding variants, each
# followed by the parameter bytes that the extractor targets read from the end.
# Usage: scripts/fuzz-seeds.sh OUTPUT_DIR   (makes OUTPUT_DIR/{jpeg_extractor,...})
set -euo pipefail
out=${1:?usage: fuzz-seeds.sh OUTPUT_DIR}
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{jpeg_extractor,webp_extractor,jpeg_writer,webp_writer}

# picture W H CHANNELS SEED FILE: a PGM, PPM or PAM with edges and texture.
picture() {
  awk -v w="$1" -v h="$2" -v c="$3" -v s="$4" 'BEGIN {
    if (c == 1) printf "P5\n%d %d\n255\n", w, h;
    else if (c == 3) printf "P6\n%d %d\n255\n", w, h;
    else printf "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h;
    r = s * 7919 + 1;
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      r = (r * 1103515245 + 12345) % 2147483648;
      n = int(r / 65536) % 24;
      edge = ((x - w / 2) ^ 2 + (y - h / 2) ^ 2 < (w / 3) ^ 2) ? 90 : 0;
      for (k = 0; k < c; k++) {
        v = (k == 3) ? (x * 255 / w) : (x * (3 + k) + y * (2 + s) + edge + n) % 256;
        printf "%c", int(v);
      }
    }
  }' > "$5"
}

# Appends the parameter bytes (whole read, short reads, a region) to a seed.
params() {
  printf "$(printf '\\%03o' "$1")"
  printf '\000\000\003\000\002\000\005\000\004\000\011'
}

n=0
seed() { # seed DIR FILE
  n=$((n + 1))
  { cat "$2"; params $(( (n * 37) % 256 )); } > "$out/$1/$(basename "$2")"
}

picture 37 29 3 1 "$work/rgb.ppm"
picture 64 48 3 2 "$work/rgb2.ppm"
picture 33 17 1 3 "$work/grey.pgm"
picture 40 30 4 4 "$work/rgba.pam"
picture 1 1 3 5 "$work/dot.ppm"

j="$work/jpeg"; mkdir -p "$j"
exec 3>&2 2>/dev/null # the tools' cautions about odd settings are expected
cjpeg -quality 90 "$work/rgb.ppm" > "$j/baseline.jpg"
cjpeg -quality 50 -progressive "$work/rgb2.ppm" > "$j/progressive.jpg"
cjpeg -grayscale "$work/rgb.ppm" > "$j/grey-from-rgb.jpg"
cjpeg "$work/grey.pgm" > "$j/grey.jpg"
cjpeg -optimize -restart 1 "$work/rgb2.ppm" > "$j/restart.jpg"
cjpeg -arithmetic "$work/rgb.ppm" > "$j/arithmetic.jpg"
cjpeg -sample 1x1 -quality 100 "$work/rgb.ppm" > "$j/444.jpg"
cjpeg -sample 2x1 -smooth 20 "$work/rgb2.ppm" > "$j/422.jpg"
cjpeg -rgb "$work/rgb.ppm" > "$j/rgb-colorspace.jpg"
cjpeg -quality 5 "$work/dot.ppm" > "$j/one-pixel.jpg"
cjpeg -dct float -progressive -arithmetic "$work/grey.pgm" > "$j/grey-progressive-arith.jpg"
jpegtran -copy all -rotate 90 "$j/baseline.jpg" > "$j/rotated.jpg"
head -c 300 "$j/baseline.jpg" > "$j/truncated.jpg"
exec 2>&3 3>&-
for f in "$j"/*.jpg; do seed jpeg_extractor "$f"; done

w="$work/webp"; mkdir -p "$w"
cwebp -quiet -q 75 "$work/rgb.ppm" -o "$w/lossy.webp"
cwebp -quiet -lossless "$work/rgb2.ppm" -o "$w/lossless.webp"
cwebp -quiet -q 60 "$work/rgba.pam" -o "$w/lossy-alpha.webp"
cwebp -quiet -lossless -z 9 "$work/rgba.pam" -o "$w/lossless-alpha.webp"
cwebp -quiet -q 40 -alpha_filter best -alpha_method 0 "$work/rgba.pam" -o "$w/alpha-uncompressed.webp"
cwebp -quiet -near_lossless 40 "$work/rgb.ppm" -o "$w/near-lossless.webp"
cwebp -quiet -q 90 -sharp_yuv -sns 0 -f 0 "$work/grey.pgm" -o "$w/grey.webp"
cwebp -quiet -q 10 "$work/dot.ppm" -o "$w/one-pixel.webp"
printf 'icc-profile-bytes' > "$work/icc"
printf 'Exif\0\0MM' > "$work/exif"
printf '<x:xmpmeta/>' > "$work/xmp"
{
  webpmux -set icc "$work/icc" "$w/lossy.webp" -o "$w/with-icc.webp"
  webpmux -set exif "$work/exif" "$w/with-icc.webp" -o "$w/with-icc-exif.webp"
  webpmux -set xmp "$work/xmp" "$w/lossless-alpha.webp" -o "$w/with-xmp.webp"
} >/dev/null 2>&1
img2webp -loop 0 -lossy "$w/lossy.webp" -d 50 "$w/lossy.webp" -o "$w/animated.webp" >/dev/null 2>&1 ||
  img2webp -loop 0 "$work/rgb.ppm" "$work/rgb.ppm" -o "$w/animated.webp" >/dev/null 2>&1 || true
head -c 60 "$w/lossy.webp" > "$w/truncated.webp"
for f in "$w"/*.webp; do seed webp_extractor "$f"; done

# Writer inputs are parameters and pixels only: a spread of small byte strings.
for i in $(seq 1 24); do
  for target in jpeg_writer webp_writer; do
    awk -v s="$i" -v t="${#target}" 'BEGIN {
      r = s * 40503 + t;
      len = 16 + (s * 97) % 400;
      for (k = 0; k < len; k++) { r = (r * 1103515245 + 12345) % 2147483648; printf "%c", int(r / 8388608) % 256 }
    }' > "$out/$target/seed-$i"
  done
done
echo "seeds: $(find "$out" -type f | wc -l) files in $out"
