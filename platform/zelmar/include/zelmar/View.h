#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zelmar/DataType.h"
#include "zelmar/Export.h"
#include "zelmar/FlagSet.h"
#include "zelmar/ImageProperties.h"
#include "zelmar/Metadata.h"
#include "zelmar/Region.h"
#include "zelmar/Vector.h"

namespace zelmar {

class ZELMAR_API Extension {
public:
    virtual ~Extension();
};

enum class ViewOriginKind : std::int32_t {
    NONE = 0,
    MEMORY = 1,
    FILE = 2,
    STREAM = 3,
    NETWORK = 4,
    GENERATED = 5,
    MIXED = 6,
};

// Where a view's data came from.
class ZELMAR_API ViewOriginExtension : public Extension {
public:
    static constexpr std::uint64_t ID = 3;

    ~ViewOriginExtension() override;
    virtual std::uint64_t uid() const = 0;
    virtual std::uint64_t parentCount() const = 0;
    virtual std::shared_ptr<ViewOriginExtension> parent(std::uint64_t index) const = 0;
    virtual ViewOriginKind originKind() const = 0;
    virtual std::string name() const = 0;
};

class ZELMAR_API View {
public:
    virtual ~View();
    // Throws zelmar::Error when the view has no extension of that id.
    virtual std::shared_ptr<Extension> extension(std::uint64_t id) const = 0;

    // The origin record registered under ViewOriginExtension::ID, empty when there is none.
    std::shared_ptr<ViewOriginExtension> viewOrigin() const;
};

// Maps a multi-dimensional index to a byte offset in a contiguous buffer.
class ZELMAR_API Indexer {
public:
    Indexer() = default;
    Indexer(const VectorX<std::uint64_t>& shape, std::uint64_t elementBytes);

    std::uint64_t offset(const VectorX<std::uint64_t>& index) const;
    const VectorX<std::uint64_t>& strides() const { return m_strides; }

private:
    VectorX<std::uint64_t> m_strides;
};

// An n-dimensional array of elements of one data type. The bodies given here
// refuse the operation; views that support it override it.
class ZELMAR_API ImageView : public View {
public:
    ~ImageView() override;

    virtual FlagSet<ImageCapability> capabilities() const = 0;
    virtual const VectorX<std::uint64_t>& shape() const = 0;
    virtual DataType dataType() const = 0;
    virtual std::shared_ptr<const ImageProperties> properties() const = 0;
    virtual std::shared_ptr<MetadataNode> metadata() const = 0;
    // One element at `index`.
    virtual void read(const VectorX<std::uint64_t>& index, void* destination);
    // The region's elements packed row by row, the first axis fastest.
    virtual void readRegion(const RegionX<std::uint64_t>& region, void* destination);
    virtual void setProperties(std::shared_ptr<const ImageProperties> properties);
    virtual void setMetadata(std::shared_ptr<MetadataNode> metadata);
    virtual void write(const VectorX<std::uint64_t>& index, const void* source);
    virtual void writeRegion(const RegionX<std::uint64_t>& region, const void* source);
    virtual void reshape(const VectorX<std::uint64_t>& shape, DataType dataType);
    virtual const Indexer& indexer() const;
    // Contiguous storage of an in-memory view, null otherwise.
    virtual void* buffer();
    virtual const void* bufferReadOnly() const;
    virtual std::uint64_t bufferSize() const;

    std::size_t dimensionCount() const { return shape().size(); }
};

// A sequence of images.
class ZELMAR_API MultiImageView : public View {
public:
    ~MultiImageView() override;

    virtual FlagSet<MultiImageCapability> capabilities() const = 0;
    virtual std::uint64_t imageCount() const = 0;
    virtual std::shared_ptr<ImageView> image(std::uint64_t index) const = 0;
};

// Hands out process-wide unique ids.
class ZELMAR_API UidGenerator {
public:
    static std::uint64_t generate();
};

} // namespace zelmar
