#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace quorvelbench {

// Encodes interleaved 8-bit grey (1 component) or RGB (3) pixels with libjpeg
// alone: defaults, then `dct`, then the quality with force_baseline. With
// copyRows each row is first copied into a row buffer, the way the writer takes
// rows from its view; otherwise libjpeg reads the rows in place.
std::vector<std::uint8_t> encodeJpegDirect(const std::uint8_t* pixels, unsigned width, unsigned height,
                                           int components, int quality, J_DCT_METHOD dct, bool progressive = false,
                                           bool copyRows = false);

} // namespace quorvelbench
