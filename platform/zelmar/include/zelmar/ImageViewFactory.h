#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zelmar/Export.h"
#include "zelmar/View.h"

namespace zelmar {

class ZELMAR_API ImageViewProvider {
public:
    // The view as an image view, empty when it is none.
    static std::shared_ptr<ImageView> toImage(std::shared_ptr<View> view);
};

// Every view made here lives in memory (or over the caller's memory), is
// readable and writable, and has properties.
class ZELMAR_API ImageViewFactory {
public:
    // Zero-filled, properties from the data type.
    static std::shared_ptr<ImageView> allocate(const VectorX<std::uint64_t>& shape, DataType dataType);
    // Over memory the caller keeps alive; refuses a buffer smaller than the shape needs.
    static std::shared_ptr<ImageView> fromBuffer(const VectorX<std::uint64_t>& shape, DataType dataType, void* buffer,
                                                 std::uint64_t byteCount);
    // A copy of the whole view, with its properties.
    static std::shared_ptr<ImageView> copyInMemory(std::shared_ptr<ImageView> view);
    // One element of every pixel, as a single-element view of the same shape.
    static std::shared_ptr<ImageView> extractChannel(std::shared_ptr<ImageView> view, std::uint64_t index);
    // Every factor-th sample on every axis, starting at 0 (size rounded up).
    static std::shared_ptr<ImageView> subSample(std::shared_ptr<ImageView> view, std::uint64_t factor);
    // The channel axis folded into the element type.
    static std::shared_ptr<ImageView> assembleChannels(std::shared_ptr<ImageView> view);
    // The images of a multi-image view along a new last axis.
    static std::shared_ptr<ImageView> stack(std::shared_ptr<MultiImageView> view);
};

} // namespace zelmar
