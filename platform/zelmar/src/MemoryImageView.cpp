/*
 * Implements the in-memory image view. imageByteCount sizes and validates a shape, and the two
 * constructors either allocate a zero-filled buffer or wrap the caller's. Region reads and writes
 * copy through forEachRun. forEachRun checks the region, merges the leading axes it covers whole
 * into one contiguous run, and walks the remaining axes like an odometer, passing each run's byte
 * offset to a copy callback. The view reports read and write capability and has no extensions.
 */
#include "MemoryImageView.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "zelmar/Error.h"

namespace zelmar::detail {

namespace {

std::shared_ptr<const ImageProperties> requireProperties(std::shared_ptr<const ImageProperties> properties)
{
    // Both constructors and setProperties pass through here, so properties() on this view never
    // returns null.
    if (!properties) {
        throw InvalidArgument("An in-memory image view needs properties");
    }
    return properties;
}

} // namespace

std::uint64_t imageByteCount(const VectorX<std::uint64_t>& shape, DataType dataType)
{
    if (shape.empty()) {
        throw InvalidArgument("An image needs at least one dimension");
    }
    if (dataType.byteCount() == 0) {
        throw InvalidArgument("Data type " + dataType.toString() + " has no bytes per element");
    }
    std::uint64_t bytes = dataType.byteCount();
    for (std::uint64_t size : shape) {
        // Overflow is tested before multiplying, since bytes * size fits exactly when bytes <= max
        // / size. A zero size skips the test and makes the count 0. For example, a 2-byte type
        // over {3,4} gives 2 * 3 * 4 = 24.
        if (size != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / size) {
            throw InvalidArgument("Image of " + dataType.toString() + " is too large: its byte count overflows");
        }
        bytes *= size;
    }
    return bytes;
}

MemoryImageView::MemoryImageView(const VectorX<std::uint64_t>& shape, DataType dataType,
                                 std::shared_ptr<const ImageProperties> properties)
    : m_shape(shape),
      m_dataType(dataType),
      m_byteCount(imageByteCount(shape, dataType)),
      m_indexer(shape, dataType.byteCount()),
      m_properties(requireProperties(std::move(properties)))
{
    // A count above ptrdiff_t's maximum is refused as bad_alloc before new[] is attempted.
    if (m_byteCount > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        throw std::bad_alloc();
    }
    m_owned.reset(new std::uint8_t[m_byteCount]());
    m_data = m_owned.get();
}

MemoryImageView::MemoryImageView(const VectorX<std::uint64_t>& shape, DataType dataType, void* buffer,
                                 std::shared_ptr<const ImageProperties> properties)
    : m_shape(shape),
      m_dataType(dataType),
      m_byteCount(imageByteCount(shape, dataType)),
      m_indexer(shape, dataType.byteCount()),
      m_data(static_cast<std::uint8_t*>(buffer)),
      m_properties(requireProperties(std::move(properties)))
{
    // A null buffer is accepted only for an image of zero bytes.
    if (m_data == nullptr && m_byteCount > 0) {
        throw InvalidArgument("An image view cannot be made over a null buffer");
    }
}

MemoryImageView::~MemoryImageView() = default;

std::shared_ptr<Extension> MemoryImageView::extension(std::uint64_t id) const
{
    // This view has no extensions, so every id throws.
    throw Error("Extension " + std::to_string(id) + " not found");
}

FlagSet<ImageCapability> MemoryImageView::capabilities() const
{
    return {ImageCapability::READ, ImageCapability::WRITE};
}

void MemoryImageView::readRegion(const RegionX<std::uint64_t>& region, void* destination)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    // Runs come in packed region order, so destination receives the region packed, first axis
    // fastest.
    forEachRun(region, destination, [&](std::uint64_t offset, std::uint64_t bytes) {
        std::memcpy(out, m_data + offset, bytes);
        out += bytes;
    });
}

void MemoryImageView::writeRegion(const RegionX<std::uint64_t>& region, const void* source)
{
    const auto* in = static_cast<const std::uint8_t*>(source);
    forEachRun(region, source, [&](std::uint64_t offset, std::uint64_t bytes) {
        std::memcpy(m_data + offset, in, bytes);
        in += bytes;
    });
}

void MemoryImageView::write(const VectorX<std::uint64_t>& index, const void* source)
{
    // A single element is a region of size 1 on every axis, starting at index.
    writeRegion(RegionX<std::uint64_t>(index, VectorX<std::uint64_t>::createUniform(index.size(), 1)), source);
}

void MemoryImageView::setProperties(std::shared_ptr<const ImageProperties> properties)
{
    m_properties = requireProperties(std::move(properties));
}

void MemoryImageView::setMetadata(std::shared_ptr<MetadataNode> metadata)
{
    m_metadata = std::move(metadata);
}

template <typename Visit>
void MemoryImageView::forEachRun(const RegionX<std::uint64_t>& region, const void* outside, Visit&& visit) const
{
    const std::size_t n = m_shape.size();
    if (region.dimensionCount() != n) {
        throw InvalidArgument("Region of " + std::to_string(region.dimensionCount()) +
                              " dimensions given to an image of " + std::to_string(n));
    }
    if (!RegionX<std::uint64_t>::createFullRegion(m_shape).contains(region)) {
        throw InvalidArgument("Region is out of the image");
    }
    // An empty region returns before the null check, so a null buffer is allowed for it.
    if (region.elementCount() == 0) {
        return;
    }
    if (outside == nullptr) {
        throw InvalidArgument("A null buffer cannot hold a region of the image");
    }

    const auto& origin = region.origin();
    const auto& size = region.size();
    const auto& strides = m_indexer.strides();

    // Leading axes the region covers whole are contiguous in memory: they make one run.
    std::uint64_t run = size[0] * m_dataType.byteCount();
    std::size_t firstOuter = 1;
    // Example: for shape {4,3,2} and region size {4,3,1}, axis 0 is whole so axis 1 joins, and
    // axis 1 is whole so axis 2 joins too. That gives one run of 12 elements and firstOuter 3.
    // Axis firstOuter itself joins even when partial, since it only repeats the whole block before
    // it.
    while (firstOuter < n && size[firstOuter - 1] == m_shape[firstOuter - 1]) {
        run *= size[firstOuter];
        ++firstOuter;
    }

    // base is the byte offset of the region's origin; each run's offset adds the outer counters on
    // top of it.
    std::uint64_t base = 0;
    for (std::size_t i = 0; i < n; ++i) {
        base += origin[i] * strides[i];
    }

    VectorX<std::uint64_t> counter(n, 0);
    while (true) {
        std::uint64_t offset = base;
        for (std::size_t i = firstOuter; i < n; ++i) {
            offset += counter[i] * strides[i];
        }
        visit(offset, run);

        // Odometer step over the outer axes. The walk ends after the current run once every axis
        // has wrapped, or at once when none is left (firstOuter == n).
        std::size_t axis = firstOuter;
        while (axis < n && ++counter[axis] == size[axis]) {
            counter[axis] = 0;
            ++axis;
        }
        if (axis >= n) {
            break;
        }
    }
}

} // namespace zelmar::detail
