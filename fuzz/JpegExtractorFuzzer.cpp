// The JPEG extractor over an in-memory accessor holding the input, then a
// whole read and a region read picked from the input's last bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <zelmar/Access.h>

#include "FuzzSupport.h"
#include "JpegExtractorPlugin.h"

namespace {

// True when a frame header anywhere in the data claims more pixels than the budget.
bool claimsTooManyPixels(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i + 8 < size; ++i) {
        const std::uint8_t marker = data[i + 1];
        if (data[i] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            const std::uint64_t height = std::uint64_t{data[i + 5]} << 8 | data[i + 6];
            const std::uint64_t width = std::uint64_t{data[i + 7]} << 8 | data[i + 8];
            if (width * height > fuzzsupport::kMaxPixels) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fuzzsupport::Params;
    if (size < Params::kParamBytes) {
        return -1;
    }
    const std::size_t fileSize = size - Params::kParamBytes;
    Params params(data + fileSize, Params::kParamBytes);
    if (claimsTooManyPixels(data, fileSize)) {
        return -1;
    }
    const harnix::ExtractorPlugin& plugin = g_extractorPlugin;
    return fuzzsupport::openAndReadBack(plugin, data, fileSize, params, "JPEG");
}
