// The WebP extractor over an in-memory accessor holding the input, then a
// whole read and a region read picked from the input's last bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <webp/decode.h>

#include <zelmar/Access.h>

#include "FuzzSupport.h"
#include "WebPExtractorPlugin.h"

extern WebPExtractorPlugin g_extractorPlugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::Params;
    if (size < Params::kParamBytes) {
        return -1;
    }
    const std::size_t fileSize = size - Params::kParamBytes;
    Params params(data + fileSize, Params::kParamBytes);
    int width = 0;
    int height = 0;
    if (WebPGetInfo(data, fileSize, &width, &height) &&
        std::uint64_t(width) * std::uint64_t(height) > fuzzsupport::kMaxPixels) {
        return -1;
    }
    const harnix::ExtractorPlugin& plugin = g_extractorPlugin;
    return fuzzsupport::openAndReadBack(plugin, data, fileSize, params, "WEBP");
}
