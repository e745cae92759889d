/*
 * Runs the whole libjpeg compression cycle into a memory buffer that libjpeg allocates, then
 * returns the bytes as a vector.
 */
#include "DirectJpeg.h"

#include <cstdlib>
#include <cstring>

namespace quorvelbench {

std::vector<std::uint8_t> encodeJpegDirect(const std::uint8_t* pixels, unsigned width, unsigned height,
                                           int components, int quality, J_DCT_METHOD dct, bool progressive,
                                           bool copyRows)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    jpeg_mem_dest(&cinfo, &output, &outputSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = dct;
    // force_baseline TRUE keeps the quantisation tables within the 8-bit values that baseline JPEG
    // requires.
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(components);
    // The buffer is empty unless copyRows is set, so the in-place path allocates nothing extra.
    std::vector<JSAMPLE> rowBuffer(copyRows ? rowBytes : 0);
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* source = pixels + std::size_t{cinfo.next_scanline} * rowBytes;
        // The const_cast is needed because jpeg_write_scanlines takes non-const row pointers.
        JSAMPROW row = const_cast<JSAMPROW>(source);
        if (copyRows) {
            std::memcpy(rowBuffer.data(), source, rowBytes);
            row = rowBuffer.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(output, output + outputSize);
    // jpeg_mem_dest allocated output, so it is released with free once it has been copied.
    std::free(output);
    return bytes;
}

} // namespace quorvelbench
