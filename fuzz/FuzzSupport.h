#pragma once

// What the four fuzz targets share: the parameter bytes, the pixel budget and
// the views they write.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zelmar/Access.h>
#include <zelmar/DataType.h>
#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Region.h>
#include <zelmar/View.h>

namespace fuzzsupport {

// Headers claiming more pixels than this are skipped: opening a JPEG starts
// libjpeg at whatever size its header claims.
constexpr std::uint64_t kMaxPixels = 4u << 20;

// Reads parameters from the last kParamBytes bytes of the input, so that the
// file itself (the front) stays a file that the seed tools made.
class Params {
public:
    static constexpr std::size_t kParamBytes = 12;

    Params(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    std::uint16_t word()
    {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// A region inside (or, now and then, just outside) an image of `shape`.
inline zelmar::RegionX<std::uint64_t> pickRegion(Params& params, const zelmar::VectorX<std::uint64_t>& shape)
{
    const bool outside = params.byte() == 0xFF;
    zelmar::VectorX<std::uint64_t> origin(shape.size()), size(shape.size());
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        const std::uint64_t extent = shape[axis] + (outside ? 2 : 0);
        origin[axis] = extent == 0 ? 0 : params.word() % extent;
        const std::uint64_t room = extent - origin[axis];
        size[axis] = room == 0 ? 0 : 1 + params.word() % room;
    }
    return zelmar::RegionX<std::uint64_t>(origin, size);
}

// Reads the whole image, then a region, as a host would; refusals are zelmar::Error.
inline void readBack(zelmar::ImageView& view, Params& params)
{
    const auto& shape = view.shape();
    const std::uint64_t pixelBytes = view.dataType().byteCount();
    std::uint64_t pixels = 1;
    for (std::uint64_t extent : shape) {
        pixels *= extent;
    }
    if (pixels > kMaxPixels) {
        return;
    }
    std::vector<std::uint8_t> whole(pixels * pixelBytes);
    try {
        view.readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(shape), whole.data());
    } catch (const zelmar::Error&) {
    }
    const auto region = pickRegion(params, shape);
    std::vector<std::uint8_t> part(std::max<std::uint64_t>(region.elementCount(), 1) * pixelBytes);
    if (region.elementCount() <= pixels) {
        try {
            view.readRegion(region, part.data());
        } catch (const zelmar::Error&) {
        }
    }
    try {
        view.read(region.origin(), part.data());
    } catch (const zelmar::Error&) {
    }
}

// Opens `file` with the extractor plug-in from an in-memory accessor (with short
// reads when the parameters ask), then reads it back; refusals end the input.
template <typename ExtractorPlugin>
int openAndReadBack(const ExtractorPlugin& plugin, const std::uint8_t* file, std::size_t fileSize, Params& params,
                    const std::string& format)
{
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(std::vector<std::uint8_t>(file, file + fileSize));
    const std::uint8_t readSize = params.byte();
    if (readSize < 64) {
        stream->setMaxReadSize(readSize + 1u);
    }
    std::shared_ptr<zelmar::ImageView> view;
    try {
        view = zelmar::ImageViewProvider::toImage(plugin.extractorFromAccessor(stream, format));
        (void)view->metadata();
    } catch (const zelmar::Error&) {
        return 0;
    }
    readBack(*view, params);
    return 0;
}

} // namespace fuzzsupport
