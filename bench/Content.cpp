/*
 * Generates the deterministic synthetic photograph declared in Content.h. An integer hash of (x,
 * y, seed) gives lattice values, and addOctave blends them smoothly into value noise one row at a
 * time. makePhoto sums many octaves into one luma row and two chroma rows, adds a lighting
 * gradient, paints 40 discs placed by the hash and adds per-pixel grain before clamping to bytes.
 * Every random choice comes from hash, so the same size, channel count and seed always give the
 * same bytes.
 */
#include "Content.h"

#include <algorithm>
#include <cmath>

namespace quorvelbench {

namespace {

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Mixes the three inputs with multiplies, xors and shifts, so neighbouring coordinates give
    // unrelated values while the same inputs always give the same result.
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

float lattice(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // The top 24 bits are scaled by 2^-24 to [0, 1) and shifted to [-0.5, 0.5): 0 maps to -0.5 and
    // 16777215 to just under 0.5.
    return static_cast<float>(hash(x, y, seed) >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

// Adds `amplitude` times smoothly interpolated lattice noise of cell size `cell` to one row.
void addOctave(float* row, unsigned width, unsigned y, unsigned cell, float amplitude, std::uint32_t seed)
{
    const std::uint32_t cy = y / cell;
    float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
    // Smoothstep easing: y = 300 with cell 256 gives fy = 44/256 ≈ 0.172, eased to about 0.079, so
    // the noise meets cell borders without kinks.
    fy = fy * fy * (3.0f - 2.0f * fy);
    for (unsigned x0 = 0; x0 < width; x0 += cell) {
        const std::uint32_t cx = x0 / cell;
        // The corners at cx + 1 are shared with the next cell, which keeps the noise continuous
        // across cells; top blends a with c along y, bottom blends b with d, and fx blends top
        // into bottom.
        const float a = lattice(cx, cy, seed), b = lattice(cx + 1, cy, seed);
        const float c = lattice(cx, cy + 1, seed), d = lattice(cx + 1, cy + 1, seed);
        const float top = a + (c - a) * fy;
        const float bottom = b + (d - b) * fy;
        // The last cell is cut at width when width is not a multiple of cell.
        const unsigned end = std::min(width, x0 + cell);
        for (unsigned x = x0; x < end; ++x) {
            float fx = static_cast<float>(x - x0) / static_cast<float>(cell);
            fx = fx * fx * (3.0f - 2.0f * fx);
            row[x] += amplitude * (top + (bottom - top) * fx);
        }
    }
}

struct Disc {
    float cx, cy, radius;
    float colour[3];
};

} // namespace

std::vector<std::uint8_t> makePhoto(unsigned width, unsigned height, int channels, std::uint32_t seed)
{
    // Objects with hard edges, each a flat-ish coloured body that the texture modulates.
    std::vector<Disc> discs;
    const unsigned discCount = 40;
    const float scale = static_cast<float>(std::max(width, height));
    for (unsigned i = 0; i < discCount; ++i) {
        Disc disc{};
        // max(width, 1) keeps the modulo from dividing by zero when a size is 0.
        disc.cx = static_cast<float>(hash(i, 1, seed) % std::max(width, 1u));
        disc.cy = static_cast<float>(hash(i, 2, seed) % std::max(height, 1u));
        // The radius runs from 2% to just under 14% of the longer side, which is 80.6 to about 564
        // pixels at 4032.
        disc.radius = scale * (0.02f + 0.12f * static_cast<float>(hash(i, 3, seed) % 1000) / 1000.0f);
        for (int c = 0; c < 3; ++c) {
            // Each colour offset lies in [-100, 99].
            disc.colour[c] = static_cast<float>(hash(i, 4 + c, seed) % 200) - 100.0f;
        }
        discs.push_back(disc);
    }

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    std::vector<float> luma(width), chromaA(width), chromaB(width), red(width), green(width), blue(width);
    for (unsigned y = 0; y < height; ++y) {
        std::fill(luma.begin(), luma.end(), 0.0f);
        std::fill(chromaA.begin(), chromaA.end(), 0.0f);
        std::fill(chromaB.begin(), chromaB.end(), 0.0f);
        // Amplitude proportional to the cell size: the 1/f spectrum of natural scenes.
        float amplitude = 70.0f;
        // There are ten luma octaves, from cell 1024 down to 2, while chroma stops at 4; the
        // amplitude of 70 shrinks by 0.78 at each halving: 70, 54.6, 42.6 and so on.
        for (unsigned cell = 1024; cell >= 2; cell /= 2) {
            addOctave(luma.data(), width, y, cell, amplitude, seed + cell);
            if (cell >= 4) {
                addOctave(chromaA.data(), width, y, cell, amplitude * 0.5f, seed * 3 + cell);
                addOctave(chromaB.data(), width, y, cell, amplitude * 0.5f, seed * 5 + cell);
            }
            amplitude *= 0.78f;
        }
        const float fy = static_cast<float>(y) / static_cast<float>(std::max(height, 1u));
        for (unsigned x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(std::max(width, 1u));
            // A soft light falling from the top left: the smooth regions.
            const float light = 150.0f - 60.0f * (fx * 0.6f + fy);
            red[x] = light + luma[x] + chromaA[x];
            green[x] = light + luma[x] - 0.5f * chromaA[x] - 0.3f * chromaB[x];
            blue[x] = light + luma[x] + chromaB[x];
        }
        for (const Disc& disc : discs) {
            const float dy = static_cast<float>(y) - disc.cy;
            if (dy * dy >= disc.radius * disc.radius) {
                continue;
            }
            // half is half the width of the disc's chord on this row; the span is clamped to [0,
            // width - 1].
            const float half = std::sqrt(disc.radius * disc.radius - dy * dy);
            const long first = std::max(0L, std::lround(disc.cx - half));
            const long last = std::min(static_cast<long>(width) - 1, std::lround(disc.cx + half));
            for (long x = first; x <= last; ++x) {
                red[x] = red[x] * 0.7f + disc.colour[0] + 40.0f;
                green[x] = green[x] * 0.7f + disc.colour[1] + 40.0f;
                blue[x] = blue[x] * 0.7f + disc.colour[2] + 40.0f;
            }
        }
        std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * width * channels;
        for (unsigned x = 0; x < width; ++x) {
            // The grain lies in [-8, 8] and is the same on all three channels.
            const float grain = static_cast<float>(hash(x, y, seed ^ 0x5eed) % 17) - 8.0f;
            // The 255 in slot 3 serves as a fourth channel, and min(c, 3) repeats it for any
            // channel past that.
            const float rgb[4] = {red[x] + grain, green[x] + grain, blue[x] + grain, 255.0f};
            if (channels == 1) {
                // These are the BT.601 luma weights.
                const float v = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
                // Clamping before the cast keeps each value inside the byte range.
                out[x] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            } else {
                for (int c = 0; c < channels; ++c) {
                    out[static_cast<std::size_t>(x) * channels + c] =
                        static_cast<std::uint8_t>(std::clamp(rgb[std::min(c, 3)], 0.0f, 255.0f));
                }
            }
        }
    }
    return pixels;
}

} // namespace quorvelbench
