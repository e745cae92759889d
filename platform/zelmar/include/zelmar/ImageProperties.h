#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "zelmar/DataType.h"
#include "zelmar/Export.h"

namespace zelmar {

enum class ImageInterpretation : std::int32_t {
    UNDEFINED = 0,
    GRAYSCALE = 1,
    RGB = 33,
    YUV = 50,
};

// What one axis of an image stands for.
enum class ImageDimension : std::int32_t {
    UNDEFINED = 0,
    X = 1,
    Y = 2,
    CHANNEL = 3,
    Z = 4,
    TIME = 5,
};

// Common axis layouts.
enum class ImageTypeId : std::int32_t {
    UNDEFINED = 0,
    IMAGE = 1,              // X, Y
    MULTICHANNEL_IMAGE = 2, // X, Y, CHANNEL
    VOLUME = 3,             // X, Y, Z
    SEQUENCE = 4,           // X, Y, TIME
};

// The meaning of each axis of an image, in axis order.
class ZELMAR_API ImageType {
public:
    ImageType() = default;
    ImageType(ImageTypeId id);
    ImageType(std::initializer_list<ImageDimension> axes) : m_axes(axes) {}
    explicit ImageType(std::vector<ImageDimension> axes) : m_axes(std::move(axes)) {}

    bool has(ImageDimension dimension) const;
    const std::vector<ImageDimension>& axes() const { return m_axes; }
    std::size_t dimensionCount() const { return m_axes.size(); }

    bool operator==(const ImageType& other) const { return m_axes == other.m_axes; }
    bool operator!=(const ImageType& other) const { return m_axes != other.m_axes; }

private:
    std::vector<ImageDimension> m_axes;
};

class ZELMAR_API ImageInfoProperty {
public:
    std::uint32_t bitDepth() const { return m_bitDepth; }
    void setBitDepth(std::uint32_t bitDepth) { m_bitDepth = bitDepth; }
    ImageInterpretation interpretation() const { return m_interpretation; }
    void setInterpretation(ImageInterpretation interpretation) { m_interpretation = interpretation; }
    bool hasAlpha() const { return m_alpha; }
    void setAlpha(bool alpha) { m_alpha = alpha; }
    const ImageType& axesInterpretation() const { return m_axes; }
    void setAxesInterpretation(const ImageType& axes) { m_axes = axes; }

private:
    std::uint32_t m_bitDepth = 0;
    ImageInterpretation m_interpretation = ImageInterpretation::UNDEFINED;
    bool m_alpha = false;
    ImageType m_axes;
};

class ZELMAR_API ImageProperties {
public:
    // Bit depth from the data type; no interpretation, no alpha, axes X, Y.
    static std::shared_ptr<ImageProperties> fromDataType(const DataType& dataType);

    ImageInfoProperty& imageInfo() { return m_imageInfo; }
    const ImageInfoProperty& imageInfo() const { return m_imageInfo; }

private:
    ImageInfoProperty m_imageInfo;
};

} // namespace zelmar
