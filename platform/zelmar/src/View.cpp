/*
 * Supplies the shared behaviour of views. It finds a view's origin extension and maps element
 * indexes to byte offsets through per-axis strides. It also gives ImageView default bodies: read
 * goes through readRegion, while writing, reshaping, indexing and setting properties or metadata
 * throw, and the buffer accessors report that there is no direct memory. It also hands out
 * process-wide unique ids and casts generic views down to image views.
 */
#include "zelmar/View.h"

#include <atomic>

#include "zelmar/Error.h"
#include "zelmar/ImageViewFactory.h"

namespace zelmar {

Extension::~Extension() = default;
ViewOriginExtension::~ViewOriginExtension() = default;
View::~View() = default;
ImageView::~ImageView() = default;
MultiImageView::~MultiImageView() = default;

std::shared_ptr<ViewOriginExtension> View::viewOrigin() const
{
    std::shared_ptr<Extension> found;
    // The extension lookup reports a missing extension by throwing Error, so this turns that case
    // into an empty pointer. The cast below also yields null when the extension found is not a
    // ViewOriginExtension.
    try {
        found = extension(ViewOriginExtension::ID);
    } catch (const Error&) {
        return {};
    }
    return std::dynamic_pointer_cast<ViewOriginExtension>(found);
}

Indexer::Indexer(const VectorX<std::uint64_t>& shape, std::uint64_t elementBytes) : m_strides(shape.size())
{
    std::uint64_t stride = elementBytes;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        m_strides[i] = stride;
        // The stride of axis i is elementBytes times the product of the earlier axes. For example,
        // shape {4,3,2} with 2-byte elements gives strides 2, 8 and 24. The overflow check is
        // skipped on the last axis, because that product (the total byte count) is never stored.
        // The check is also skipped for zero-sized axes, which keeps the division well defined.
        if (i + 1 < shape.size() && shape[i] != 0 && stride > UINT64_MAX / shape[i]) {
            throw InvalidArgument("Image of " + std::to_string(shape.size()) + " dimensions is too large to index");
        }
        stride *= shape[i];
    }
}

std::uint64_t Indexer::offset(const VectorX<std::uint64_t>& index) const
{
    if (index.size() != m_strides.size()) {
        throw InvalidArgument("Index of " + std::to_string(index.size()) + " dimensions given to an image of " +
                              std::to_string(m_strides.size()));
    }
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        offset += index[i] * m_strides[i];
    }
    return offset;
}

void ImageView::read(const VectorX<std::uint64_t>& index, void* destination)
{
    // The single element becomes a region of extent 1 on every axis. That way a view that
    // overrides only readRegion also supports read.
    readRegion(RegionX<std::uint64_t>(index, VectorX<std::uint64_t>::createUniform(index.size(), 1)), destination);
}

void ImageView::readRegion(const RegionX<std::uint64_t>&, void*)
{
    throw Error("Reading a region is not supported by this view");
}

void ImageView::setProperties(std::shared_ptr<const ImageProperties>)
{
    throw Error("Setting properties is not supported by this view");
}

void ImageView::setMetadata(std::shared_ptr<MetadataNode>)
{
    throw Error("Setting metadata is not supported by this view");
}

void ImageView::write(const VectorX<std::uint64_t>&, const void*)
{
    throw Error("Writing an element is not supported by this view");
}

void ImageView::writeRegion(const RegionX<std::uint64_t>&, const void*)
{
    throw Error("Writing a region is not supported by this view");
}

void ImageView::reshape(const VectorX<std::uint64_t>&, DataType)
{
    throw Error("Reshaping is not supported by this view");
}

const Indexer& ImageView::indexer() const
{
    throw Error("Indexing is not supported by this view");
}

// A null buffer and a size of 0 mean that the view has no contiguous memory to expose.
void* ImageView::buffer()
{
    return nullptr;
}

const void* ImageView::bufferReadOnly() const
{
    return nullptr;
}

std::uint64_t ImageView::bufferSize() const
{
    return 0;
}

std::uint64_t UidGenerator::generate()
{
    static std::atomic<std::uint64_t> last{0};
    // The first id is 1. The atomic fetch_add keeps ids distinct across threads, and relaxed
    // ordering is enough because nothing else is published with the id.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<ImageView> ImageViewProvider::toImage(std::shared_ptr<View> view)
{
    return std::dynamic_pointer_cast<ImageView>(std::move(view));
}

} // namespace zelmar
