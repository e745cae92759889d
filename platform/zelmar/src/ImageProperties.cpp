/*
 * Maps each image type id to its ordered axes and builds default image properties for a bare data
 * type.
 */
#include "zelmar/ImageProperties.h"

#include <algorithm>

namespace zelmar {

ImageType::ImageType(ImageTypeId id)
{
    // UNDEFINED leaves the axis list empty, so has() is false for every dimension.
    switch (id) {
    case ImageTypeId::IMAGE:
        m_axes = {ImageDimension::X, ImageDimension::Y};
        break;
    case ImageTypeId::MULTICHANNEL_IMAGE:
        m_axes = {ImageDimension::X, ImageDimension::Y, ImageDimension::CHANNEL};
        break;
    case ImageTypeId::VOLUME:
        m_axes = {ImageDimension::X, ImageDimension::Y, ImageDimension::Z};
        break;
    case ImageTypeId::SEQUENCE:
        m_axes = {ImageDimension::X, ImageDimension::Y, ImageDimension::TIME};
        break;
    case ImageTypeId::UNDEFINED:
        break;
    }
}

bool ImageType::has(ImageDimension dimension) const
{
    return std::find(m_axes.begin(), m_axes.end(), dimension) != m_axes.end();
}

std::shared_ptr<ImageProperties> ImageProperties::fromDataType(const DataType& dataType)
{
    // Only the bit depth and a two-axis X, Y interpretation are set, however many dimensions the
    // image will have; every other field keeps its default.
    auto properties = std::make_shared<ImageProperties>();
    properties->imageInfo().setBitDepth(dataType.bitDepth());
    properties->imageInfo().setAxesInterpretation(ImageTypeId::IMAGE);
    return properties;
}

} // namespace zelmar
