/*
 * Builds new in-memory image views from existing ones. The operations are blank or caller-backed
 * allocation, a full copy, one channel of vector elements, a subsampled grid, a channel axis
 * folded into vector elements, and a stack of equally shaped images. Every result is a packed
 * MemoryImageView with the first axis fastest, and all except fromBuffer own their buffer. Source
 * pixels come through readRegion or PackedPixels, which borrows an in-memory view's buffer and
 * otherwise reads the whole view once. Properties are copied from the source, or made from the
 * data type when it has none, and then adjusted for each operation.
 */
#include "zelmar/ImageViewFactory.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "MemoryImageView.h"
#include "zelmar/Error.h"

namespace zelmar {

namespace {

using detail::MemoryImageView;
using Shape = VectorX<std::uint64_t>;

void requireView(const std::shared_ptr<ImageView>& view, const char* operation)
{
    if (!view) {
        throw InvalidArgument(std::string(operation) + " needs an image view, not a null pointer");
    }
}

std::shared_ptr<ImageProperties> copyProperties(const ImageView& view)
{
    // A new ImageProperties object is copied, so changing the result's properties never alters the
    // source view's object.
    if (auto properties = view.properties()) {
        return std::make_shared<ImageProperties>(*properties);
    }
    return ImageProperties::fromDataType(view.dataType());
}

// The whole of a view, packed: an in-memory view's own buffer, or a copy read in one call, so that a
// view that decodes on every read decodes once.
class PackedPixels {
public:
    explicit PackedPixels(ImageView& view)
    {
        // imageByteCount runs on both paths, so an empty shape or a zero-byte type throws before
        // any pixels are touched.
        const std::uint64_t bytes = detail::imageByteCount(view.shape(), view.dataType());
        if (dynamic_cast<MemoryImageView*>(&view) != nullptr) {
            // The pointer is borrowed, not copied, and stays valid only while the view lives;
            // every caller here holds the view's shared_ptr for as long as it uses the pixels.
            m_data = static_cast<const std::uint8_t*>(view.bufferReadOnly());
            return;
        }
        m_copy.resize(bytes);
        view.readRegion(RegionX<std::uint64_t>::createFullRegion(view.shape()), m_copy.data());
        m_data = m_copy.data();
    }
    const std::uint8_t* data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_copy;
    const std::uint8_t* m_data = nullptr;
};

// Calls visit(index) for every index of the axes from 1 on, axis 1 fastest; nothing when a size is 0.
template <typename Visit>
void forEachRow(const Shape& shape, Visit&& visit)
{
    for (std::uint64_t s : shape) {
        if (s == 0) {
            return;
        }
    }
    // index[0] stays 0, because the caller walks axis 0 itself inside visit. For shape {5,2,3},
    // visit runs 6 times: (0,0,0), (0,1,0), (0,0,1) and so on up to (0,1,2).
    Shape index(shape.size(), 0);
    while (true) {
        visit(index);
        std::size_t axis = 1;
        while (axis < shape.size() && ++index[axis] == shape[axis]) {
            index[axis] = 0;
            ++axis;
        }
        // Carrying past the last axis ends the walk, so a one-axis shape is visited just once.
        if (axis >= shape.size()) {
            return;
        }
    }
}

} // namespace

std::shared_ptr<ImageView> ImageViewFactory::allocate(const VectorX<std::uint64_t>& shape, DataType dataType)
{
    // The buffer is owned and zero-filled.
    return std::make_shared<MemoryImageView>(shape, dataType, ImageProperties::fromDataType(dataType));
}

std::shared_ptr<ImageView> ImageViewFactory::fromBuffer(const VectorX<std::uint64_t>& shape, DataType dataType,
                                                        void* buffer, std::uint64_t byteCount)
{
    // Only the size is checked here; the view borrows the buffer without copying it.
    const std::uint64_t needed = detail::imageByteCount(shape, dataType);
    if (byteCount < needed) {
        throw InvalidArgument("Buffer of " + std::to_string(byteCount) + " bytes is too small for an image of " +
                              std::to_string(needed) + " bytes");
    }
    return std::make_shared<MemoryImageView>(shape, dataType, buffer, ImageProperties::fromDataType(dataType));
}

std::shared_ptr<ImageView> ImageViewFactory::copyInMemory(std::shared_ptr<ImageView> view)
{
    requireView(view, "copyInMemory");
    auto copy = std::make_shared<MemoryImageView>(view->shape(), view->dataType(), copyProperties(*view));
    // Pixels are read straight into the new buffer in packed order. The metadata pointer is
    // carried over as metadata() returned it, with no clone made here.
    view->readRegion(RegionX<std::uint64_t>::createFullRegion(view->shape()), copy->buffer());
    copy->setMetadata(view->metadata());
    return copy;
}

std::shared_ptr<ImageView> ImageViewFactory::extractChannel(std::shared_ptr<ImageView> view, std::uint64_t index)
{
    requireView(view, "extractChannel");
    const DataType source = view->dataType();
    if (index >= source.elementCount()) {
        throw InvalidArgument("Channel " + std::to_string(index) + " does not exist in a view of " +
                              std::to_string(source.elementCount()) + " channels");
    }
    // The type of one channel: the same primitive and bit depth, with one component.
    const DataType single(source.primitiveType(), 1, source.bitDepth());

    auto properties = copyProperties(*view);
    // A lone component keeps neither the colour interpretation nor the alpha of the source.
    properties->imageInfo().setInterpretation(ImageInterpretation::UNDEFINED);
    properties->imageInfo().setAlpha(false);
    auto result = std::make_shared<MemoryImageView>(view->shape(), single, std::move(properties));

    const PackedPixels pixels(*view);
    const std::uint64_t componentBytes = single.byteCount();
    const std::uint64_t elementBytes = source.byteCount();
    // count is the number of elements; for example, a 640 by 480 image gives 307200.
    const std::uint64_t count = result->bufferSize() / componentBytes;
    // Component index of element e sits at e * elementBytes + index * componentBytes. With a
    // 3-component 8-bit type of 3 bytes per element and index 2, bytes 2, 5, 8 and so on are
    // taken.
    const std::uint8_t* in = pixels.data() + index * componentBytes;
    auto* out = static_cast<std::uint8_t*>(result->buffer());
    // Single bytes are assigned directly instead of through a memcpy call per element.
    if (componentBytes == 1) {
        for (std::uint64_t e = 0; e < count; ++e) {
            out[e] = in[e * elementBytes];
        }
    } else {
        for (std::uint64_t e = 0; e < count; ++e) {
            std::memcpy(out + e * componentBytes, in + e * elementBytes, componentBytes);
        }
    }
    return result;
}

std::shared_ptr<ImageView> ImageViewFactory::subSample(std::shared_ptr<ImageView> view, std::uint64_t factor)
{
    requireView(view, "subSample");
    if (factor == 0) {
        throw InvalidArgument("Subsampling factor must be at least 1");
    }
    const Shape& sourceShape = view->shape();
    Shape shape(sourceShape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Ceiling division keeps a partial last step: 10 pixels with factor 3 give 4 samples, at
        // 0, 3, 6 and 9.
        shape[i] = sourceShape[i] / factor + (sourceShape[i] % factor != 0 ? 1 : 0);
    }
    auto result = std::make_shared<MemoryImageView>(shape, view->dataType(), copyProperties(*view));
    // An empty result has nothing to sample, so the source is never read.
    if (result->bufferSize() == 0) {
        return result;
    }

    const PackedPixels pixels(*view);
    const Indexer sourceIndexer(sourceShape, view->dataType().byteCount());
    const auto& strides = sourceIndexer.strides();
    const std::uint64_t elementBytes = view->dataType().byteCount();
    // strides[0] is the byte distance between neighbours on axis 0, so step skips factor source
    // elements.
    const std::uint64_t step = strides[0] * factor;
    auto* out = static_cast<std::uint8_t*>(result->buffer());
    // Rows arrive axis 1 fastest, and each row fills shape[0] elements, so out is written in the
    // result's packed order.
    forEachRow(shape, [&](const Shape& row) {
        std::uint64_t offset = 0;
        for (std::size_t i = 1; i < row.size(); ++i) {
            // Output index row[i] maps to source index row[i] * factor, which the ceiling above
            // keeps inside the source.
            offset += row[i] * factor * strides[i];
        }
        const std::uint8_t* in = pixels.data() + offset;
        for (std::uint64_t x = 0; x < shape[0]; ++x) {
            std::memcpy(out, in + x * step, elementBytes);
            out += elementBytes;
        }
    });
    return result;
}

std::shared_ptr<ImageView> ImageViewFactory::assembleChannels(std::shared_ptr<ImageView> view)
{
    requireView(view, "assembleChannels");
    // Properties are required rather than defaulted, since the channel axis is found from their
    // axes interpretation.
    const auto properties = view->properties();
    if (!properties) {
        throw InvalidArgument("Cannot assemble channels of a view without properties");
    }
    const auto& axes = properties->imageInfo().axesInterpretation().axes();
    const Shape& sourceShape = view->shape();
    const auto channelAxis = std::find(axes.begin(), axes.end(), ImageDimension::CHANNEL);
    if (channelAxis == axes.end()) {
        throw InvalidArgument("Cannot assemble channels of a view without a channel axis");
    }
    // Every axis must be named, so that the position found above can index the shape.
    if (axes.size() != sourceShape.size()) {
        throw InvalidArgument("Axes interpretation of " + std::to_string(axes.size()) +
                              " axes does not match a view of " + std::to_string(sourceShape.size()) +
                              " dimensions");
    }
    const DataType source = view->dataType();
    // The scalar components become the components of the new vector element, so the source
    // elements must be scalar.
    if (source.elementCount() != 1) {
        throw InvalidArgument("Cannot assemble channels of a view of " + source.toString() +
                              ": its elements already have several components");
    }
    const auto channel = static_cast<std::size_t>(channelAxis - axes.begin());
    const std::uint64_t channels = sourceShape[channel];
    // DataType keeps the element count in 8 bits.
    if (channels == 0 || channels > 255) {
        throw InvalidArgument("Cannot assemble " + std::to_string(channels) + " channels into one element");
    }
    // For example, a scalar 16-bit type over 3 channels becomes a 3-component 16-bit type.
    const DataType assembled(source.primitiveType(), static_cast<std::uint32_t>(channels), source.bitDepth());

    std::vector<std::uint64_t> dims;
    std::vector<ImageDimension> resultAxes;
    // The channel axis is dropped from both the shape and the axes, and the other axes keep their
    // order.
    for (std::size_t i = 0; i < sourceShape.size(); ++i) {
        if (i != channel) {
            dims.push_back(sourceShape[i]);
            resultAxes.push_back(axes[i]);
        }
    }
    // A channel-only view is refused here; otherwise the empty shape would reach imageByteCount
    // and fail there.
    if (dims.empty()) {
        throw InvalidArgument("Cannot assemble channels of a view whose only axis is the channel axis");
    }
    const Shape shape(std::move(dims));

    auto resultProperties = std::make_shared<ImageProperties>(*properties);
    // The rest of the source properties are copied unchanged; only the axes are replaced.
    resultProperties->imageInfo().setAxesInterpretation(ImageType(std::move(resultAxes)));
    auto result = std::make_shared<MemoryImageView>(shape, assembled, std::move(resultProperties));
    if (result->bufferSize() == 0) {
        return result;
    }

    // Source index: inner + innerCount * (c + channels * outer); the component goes to element
    // inner + innerCount * outer, position c.
    std::uint64_t innerCount = 1;
    // For shape {4,3,2} with channel axis 1, innerCount is 4, channels is 3 and outerCount is 2.
    for (std::size_t i = 0; i < channel; ++i) {
        innerCount *= sourceShape[i];
    }
    // Result elements divided by innerCount gives the product of the axes after the channel axis.
    const std::uint64_t outerCount = result->bufferSize() / assembled.byteCount() / innerCount;
    const std::uint64_t componentBytes = source.byteCount();
    const PackedPixels pixels(*view);
    const std::uint8_t* in = pixels.data();
    auto* out = static_cast<std::uint8_t*>(result->buffer());
    // The loops follow the source's packed order (inner fastest, then channel, then outer), so in
    // advances one component per step and reads the source once in sequence.
    for (std::uint64_t outer = 0; outer < outerCount; ++outer) {
        // Each outer block holds innerCount output elements, each of channels components.
        std::uint8_t* block = out + outer * innerCount * channels * componentBytes;
        for (std::uint64_t c = 0; c < channels; ++c) {
            for (std::uint64_t inner = 0; inner < innerCount; ++inner) {
                std::memcpy(block + (inner * channels + c) * componentBytes, in, componentBytes);
                in += componentBytes;
            }
        }
    }
    return result;
}

std::shared_ptr<ImageView> ImageViewFactory::stack(std::shared_ptr<MultiImageView> view)
{
    if (!view) {
        throw InvalidArgument("stack needs a multi-image view, not a null pointer");
    }
    const std::uint64_t count = view->imageCount();
    if (count == 0) {
        throw InvalidArgument("Cannot stack a multi-image view without images");
    }
    std::vector<std::shared_ptr<ImageView>> images;
    // All images are fetched and checked before anything is allocated, so a mismatch throws with
    // no partial result.
    for (std::uint64_t i = 0; i < count; ++i) {
        auto image = view->image(i);
        if (!image) {
            throw InvalidArgument("Image " + std::to_string(i) + " of the multi-image view is null");
        }
        if (i > 0 && (image->shape() != images[0]->shape() || image->dataType() != images[0]->dataType())) {
            throw InvalidArgument("Image " + std::to_string(i) +
                                  " differs in shape or data type from the first image; cannot stack");
        }
        images.push_back(std::move(image));
    }

    const Shape& imageShape = images[0]->shape();
    std::vector<std::uint64_t> dims(imageShape.begin(), imageShape.end());
    // The image index becomes the new last and slowest axis, so each image is one contiguous slab
    // of the result.
    dims.push_back(count);
    auto properties = copyProperties(*images[0]);
    std::vector<ImageDimension> axes = properties->imageInfo().axesInterpretation().axes();
    // The new axis is named only when the interpretation matches the image's dimensions; otherwise
    // the copied axes are left as they are.
    if (axes.size() == imageShape.size()) {
        // Nothing says what the images follow each other in (time, depth...).
        axes.push_back(ImageDimension::UNDEFINED);
        properties->imageInfo().setAxesInterpretation(ImageType(std::move(axes)));
    }
    auto result = std::make_shared<MemoryImageView>(Shape(std::move(dims)), images[0]->dataType(),
                                                    std::move(properties));
    // imageBytes is one image's packed size, so each readRegion fills its own slab starting at
    // out.
    const std::uint64_t imageBytes = result->bufferSize() / count;
    auto* out = static_cast<std::uint8_t*>(result->buffer());
    // A zero-sized image leaves nothing to read.
    if (imageBytes == 0) {
        return result;
    }
    for (const auto& image : images) {
        image->readRegion(RegionX<std::uint64_t>::createFullRegion(imageShape), out);
        out += imageBytes;
    }
    return result;
}

} // namespace zelmar
