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
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(std::vector<std::uint8_t>(data, data + fileSize));
    const std::uint8_t readSize = params.byte();
    if (readSize < 64) {
        stream->setMaxReadSize(readSize + 1u);
    }
    const harnix::ExtractorPlugin& plugin = g_extractorPlugin;
    std::shared_ptr<zelmar::ImageView> view;
    try {
        view = zelmar::ImageViewProvider::toImage(plugin.extractorFromAccessor(stream, "WEBP"));
        (void)view->metadata();
    } catch (const zelmar::Error&) {
        return 0;
    }
    fuzzsupport::readBack(*view, params);
    return 0;
}
