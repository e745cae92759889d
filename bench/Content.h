#pragma once

#include <cstdint>
#include <vector>

namespace quorvelbench {

// A deterministic picture with the statistics of a photograph rather than of a
// test chart: a 1/f texture (value noise over many octaves), smooth lit regions,
// hard-edged objects and a little sensor grain. Rows top to bottom, channels
// interleaved; 1 channel gives the luminance of the 3-channel picture.
std::vector<std::uint8_t> makePhoto(unsigned width, unsigned height, int channels, std::uint32_t seed = 1);

} // namespace quorvelbench
