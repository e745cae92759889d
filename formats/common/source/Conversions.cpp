/*
 * Turns the accessors and views a plug-in receives into the forms its codecs use: a stream with
 * the required capabilities, or a readable image. The as functions only cast, and give an empty
 * pointer on a mismatch. The to functions adapt where they can and otherwise throw:
 * InvalidArgument for accessors, Error for views.
 */
#include "Conversions.h"

#include <zelmar/Error.h>
#include <zelmar/ImageViewFactory.h>

std::shared_ptr<zelmar::StreamAccess> asStreamAccess(std::shared_ptr<zelmar::DataAccess> accessor)
{
    return std::dynamic_pointer_cast<zelmar::StreamAccess>(std::move(accessor));
}

std::shared_ptr<zelmar::StreamAccess> toStreamAccess(std::shared_ptr<zelmar::DataAccess> accessor,
                                                     zelmar::FlagSet<zelmar::StreamAccessCapability> required)
{
    // An object that is already a stream is used as it is, even when it also allows random access.
    auto stream = std::dynamic_pointer_cast<zelmar::StreamAccess>(accessor);
    auto random = std::dynamic_pointer_cast<zelmar::RandomAccess>(accessor);
    // After this the two casts are the only references held here, so a throw below releases
    // everything the call took.
    accessor.reset();
    if (!stream && random) {
        stream = zelmar::StreamAccessFactory::fromRandomAccess(std::move(random));
    }
    if (!stream) {
        throw zelmar::InvalidArgument("Invalid accessor");
    }
    // has() asks for every required flag, so a READ-only stream fails a READ and SEEK request.
    if (!stream->capabilities().has(required)) {
        throw zelmar::InvalidArgument("Accessor does not support the required capabilities");
    }
    return stream;
}

namespace {

bool hasChannelAxis(const zelmar::ImageView& image)
{
    // A view without properties says nothing of its axes: no channel axis.
    const auto properties = image.properties();
    return properties && properties->imageInfo().axesInterpretation().has(zelmar::ImageDimension::CHANNEL);
}

} // namespace

std::shared_ptr<zelmar::ImageView> toReadableImage(std::shared_ptr<zelmar::View> view)
{
    auto image = zelmar::ImageViewProvider::toImage(std::move(view));
    if (!image) {
        throw zelmar::Error("Unsupported view type");
    }
    if (!image->capabilities().has(zelmar::ImageCapability::READ)) {
        throw zelmar::Error("Image is not readable");
    }
    // A two-dimensional view passes through unchanged, whatever its axes say.
    if (image->dimensionCount() == 2) {
        return image;
    }
    // Example: a {5, 4, 3} byte view whose axes include CHANNEL is folded into a {5, 4} plane of
    // three-byte pixels.
    if (hasChannelAxis(*image)) {
        auto assembled = zelmar::ImageViewFactory::assembleChannels(std::move(image));
        // Writers encode planes only: anything else left after folding the channels is refused.
        if (assembled && assembled->dimensionCount() == 2) {
            return assembled;
        }
    }
    throw zelmar::Error("Unsupported image dimension");
}

std::shared_ptr<zelmar::ImageView> toReadableImageOrStack(std::shared_ptr<zelmar::View> view)
{
    // view is copied rather than moved, because it is still needed for the multi-image cast when
    // it is not an image.
    auto image = zelmar::ImageViewProvider::toImage(view);
    if (!image) {
        auto multi = asMultiImageView(std::move(view));
        if (!multi) {
            throw zelmar::Error("Unsupported view type");
        }
        if (!multi->capabilities().has(zelmar::MultiImageCapability::READ)) {
            throw zelmar::Error("Impossible to read the stack");
        }
        // Stacking adds one axis: two {3, 2} images give one {3, 2, 2} image.
        image = zelmar::ImageViewFactory::stack(std::move(multi));
    }
    if (!image->capabilities().has(zelmar::ImageCapability::READ)) {
        throw zelmar::Error("Image is not readable");
    }
    return image;
}

std::shared_ptr<zelmar::MultiImageView> asMultiImageView(std::shared_ptr<zelmar::View> view)
{
    return std::dynamic_pointer_cast<zelmar::MultiImageView>(std::move(view));
}
