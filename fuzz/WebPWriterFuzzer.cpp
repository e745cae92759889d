// The WebP writer fed small views, options, outputs and call orders picked from
// the input; whatever it reports as written must decode to the view's size,
// and a lossless RGB view must come back exactly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <webp/decode.h>

#include "PngWriterPlugin.h"
#include "WriterFuzzSupport.h"

extern PngWriterPlugin g_writerPlugin;

namespace {

// Decodes the whole file to packed RGB and aborts unless it matches the view's size; for a
// lossless, 8-bit, three-channel RGB view without alpha it also compares picked.pixels.size()
// bytes exactly.
void checkDecodes(const std::vector<std::uint8_t>& file, const fuzzsupport::PickedView& picked, bool lossless)
{
    int width = 0;
    int height = 0;
    std::uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
    // A null result means the bytes did not decode at all.
    if (rgb == nullptr || std::uint64_t(width) != picked.shape[0] || std::uint64_t(height) != picked.shape[1]) {
        std::fprintf(stderr, "written WebP does not decode to the view's size\n");
        std::abort();
    }
    if (lossless && picked.type == zelmar::DataTypeId::VEC3_UINT8 &&
        picked.interpretation == zelmar::ImageInterpretation::RGB && !picked.alpha &&
        std::memcmp(rgb, picked.pixels.data(), picked.pixels.size()) != 0) {
        std::fprintf(stderr, "lossless WebP differs from the view\n");
        std::abort();
    }
    // The decoded buffer comes from libwebp, so it is released with WebPFree.
    WebPFree(rgb);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const keys[] = {"lossless", "quality", "method", "alpha_compression", "alpha_quality"};
    FuzzedDataProvider input(data, size);
    const harnix::WriterPlugin& plugin = g_writerPlugin;
    try {
        const auto [stream, picked, writer] = fuzzsupport::pickWriter(input, plugin, "WEBP", "webp");
        if (!writer) {
            return 0;
        }
        // Starts at 1, so the exact comparison applies until a "lossless" option with another
        // value is accepted.
        std::int64_t lossless = 1;
        const int calls = input.ConsumeIntegralInRange<int>(1, 6);
        for (int call = 0; call < calls; ++call) {
            try {
                // 0 sets an option, 1 to 3 run writeInit, writeData and writeFinish one at a time
                // in any order, and 4 and 5 call write; both completing calls are followed by a
                // check.
                switch (input.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: {
                    // Values 0 to 249 pick a known key, 7 giving keys[2], "method"; only 250 to
                    // 255 give a random key.
                    const std::uint8_t keyChoice = input.ConsumeIntegral<std::uint8_t>();
                    const std::string key = keyChoice < 250 ? keys[keyChoice % 5] : input.ConsumeRandomLengthString(8);
                    const auto value = fuzzsupport::pickValue(input);
                    writer->setOption(key, value);
                    if (key == "lossless") {
                        // Runs only when setOption returned, so a rejected value leaves the flag
                        // as it was.
                        lossless = zelmar::VariantDataValueConverter::toInt64(value);
                    }
                    break;
                }
                case 1:
                    writer->writeInit();
                    break;
                case 2:
                    writer->writeData();
                    break;
                case 3:
                    writer->writeFinish();
                    // Reached only when writeFinish returns without throwing, so whatever the
                    // stream holds by then must decode.
                    checkDecodes(stream->data(), picked, lossless == 1);
                    break;
                default:
                    writer->write();
                    checkDecodes(stream->data(), picked, lossless == 1);
                    break;
                }
            } catch (const zelmar::Error&) {
            }
        }
    } catch (const zelmar::Error&) {
    }
    return 0;
}
