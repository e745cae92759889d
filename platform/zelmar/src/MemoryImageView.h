#pragma once

#include <cstdint>
#include <memory>

#include "zelmar/View.h"

namespace zelmar::detail {

// Bytes of an image of `shape` and `dataType`; refuses an empty shape, an element of no bytes and
// any count that does not fit in 64 bits with zelmar::InvalidArgument.
std::uint64_t imageByteCount(const VectorX<std::uint64_t>& shape, DataType dataType);

// An image over one contiguous buffer, first axis fastest, owned or borrowed.
class MemoryImageView final : public ImageView {
public:
    // Zero-filled memory of its own.
    MemoryImageView(const VectorX<std::uint64_t>& shape, DataType dataType,
                    std::shared_ptr<const ImageProperties> properties);
    // The caller's memory, at least imageByteCount(shape, dataType) bytes, kept alive by the caller.
    MemoryImageView(const VectorX<std::uint64_t>& shape, DataType dataType, void* buffer,
                    std::shared_ptr<const ImageProperties> properties);
    ~MemoryImageView() override;

    std::shared_ptr<Extension> extension(std::uint64_t id) const override;
    FlagSet<ImageCapability> capabilities() const override;
    const VectorX<std::uint64_t>& shape() const override { return m_shape; }
    DataType dataType() const override { return m_dataType; }
    std::shared_ptr<const ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<MetadataNode> metadata() const override { return m_metadata; }
    void readRegion(const RegionX<std::uint64_t>& region, void* destination) override;
    void setProperties(std::shared_ptr<const ImageProperties> properties) override;
    void setMetadata(std::shared_ptr<MetadataNode> metadata) override;
    void write(const VectorX<std::uint64_t>& index, const void* source) override;
    void writeRegion(const RegionX<std::uint64_t>& region, const void* source) override;
    const Indexer& indexer() const override { return m_indexer; }
    void* buffer() override { return m_data; }
    const void* bufferReadOnly() const override { return m_data; }
    std::uint64_t bufferSize() const override { return m_byteCount; }

private:
    // Calls visit(offset, bytes) for each contiguous run of the region, in packed order.
    template <typename Visit>
    void forEachRun(const RegionX<std::uint64_t>& region, const void* outside, Visit&& visit) const;

    VectorX<std::uint64_t> m_shape;
    DataType m_dataType;
    std::uint64_t m_byteCount;
    Indexer m_indexer;
    std::unique_ptr<std::uint8_t[]> m_owned;
    std::uint8_t* m_data;
    std::shared_ptr<const ImageProperties> m_properties;
    std::shared_ptr<MetadataNode> m_metadata;
};

} // namespace zelmar::detail
