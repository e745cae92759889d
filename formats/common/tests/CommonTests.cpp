/*
 * Unit tests for the shared plug-in code: extension lookup, the error types, origin records and
 * how their kind follows their parents, accessor and view conversions, and the logger's level
 * mapping and its state before any level is set. Small fake views supply only what each conversion
 * reads. messageOf is compared with the text each refused call throws.
 */
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelmar/ImageViewFactory.h>

#include "AbstractExtractor.h"
#include "Conversions.h"
#include "Errors.h"
#include "InternalPluginLogger.h"
#include "PluginTestSupport.h"
#include "ViewOriginExtensionImpl.h"

namespace {

using zelmar::ViewOriginKind;

using quorvel::testing::messageOf;

// An extension with no content, used only for pointer identity.
class NoExtension : public zelmar::Extension {};

TEST(ExtensionSet, KeepsFirstEntryAndNamesAbsentIds)
{
    ExtensionSet set;
    auto first = std::make_shared<NoExtension>();
    auto second = std::make_shared<NoExtension>();
    set.add(3, first);
    // A second add under id 3 must not replace the first.
    set.add(3, second);
    EXPECT_EQ(set.get(3), first);
    // The set keeps no copy of the refused pointer, so only the test's own reference remains.
    EXPECT_EQ(second.use_count(), 1) << "the dropped extension is not kept";
    EXPECT_EQ(messageOf([&] { set.get(0); }), "Extension 0 not found");
    // The largest id checks that the message prints the full unsigned value, not a negative or
    // truncated one.
    EXPECT_EQ(messageOf([&] { set.get(std::numeric_limits<std::uint64_t>::max()); }),
              "Extension 18446744073709551615 not found");
    // An absent id throws zelmar::Error itself, not merely some exception with that text.
    EXPECT_THROW(set.get(0), zelmar::Error);
}

// Checks one error type three ways: caught as itself, caught as zelmar::Error without matching the
// sibling InvalidArgument, and caught as std::exception with an empty message.
template <typename E>
void expectCaughtAsItsFamily()
{
    try {
        throw E("some message");
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "some message");
    }
    try {
        throw E("some message");
    } catch (const zelmar::InvalidArgument&) {
        ADD_FAILURE() << "caught as InvalidArgument";
    } catch (const zelmar::Error& e) {
        EXPECT_STREQ(e.what(), "some message");
    }
    try {
        throw E("");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(ErrorClasses, CaughtAsOwnTypeAsErrorAndAsStdException)
{
    expectCaughtAsItsFamily<quorvel::DecodingError>();
    expectCaughtAsItsFamily<quorvel::EncodingError>();
    expectCaughtAsItsFamily<quorvel::UnsupportedFormat>();
    expectCaughtAsItsFamily<quorvel::UnsupportedOperation>();
}

// A view that carries only an origin record (or none).
class OriginView : public zelmar::View {
public:
    // Holds the record it is given; nullptr makes a view with no origin record.
    explicit OriginView(std::shared_ptr<zelmar::Extension> origin) : m_origin(std::move(origin)) {}
    std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override
    {
        // Every other id, and every id when no record was given, is refused by throwing.
        if (id != zelmar::ViewOriginExtension::ID || !m_origin) {
            throw zelmar::Error("Extension not found");
        }
        return m_origin;
    }

private:
    std::shared_ptr<zelmar::Extension> m_origin;
};

// A parent view whose record has the given kind and no parents of its own.
OriginView viewOfKind(ViewOriginKind kind)
{
    return OriginView(std::make_shared<ViewOriginExtensionImpl>("parent", kind));
}

TEST(ViewOriginExtensionImpl, RecordFromNameAndKind)
{
    ViewOriginExtensionImpl record("Tervanel Extractor", ViewOriginKind::FILE);
    EXPECT_EQ(record.name(), "Tervanel Extractor");
    EXPECT_EQ(record.originKind(), ViewOriginKind::FILE);
    EXPECT_EQ(record.parentCount(), 0u);
    EXPECT_EQ(messageOf([&] { record.parent(0); }), "Index out of bound");
    // Each record draws its own uid from the generator, so these two differ.
    ViewOriginExtensionImpl other("x", ViewOriginKind::NONE);
    EXPECT_NE(record.uid(), other.uid());
}

TEST(ViewOriginExtensionImpl, KindFollowsParents)
{
    struct Case {
        std::vector<ViewOriginKind> parents;
        ViewOriginKind expected;
    };
    // Each case lists the parent kinds and the kind the child should take. No parents gives NONE,
    // and one kind repeated keeps it. Two different kinds give MIXED, even when one of them is
    // NONE.
    const std::vector<Case> cases = {
        {{}, ViewOriginKind::NONE},
        {{ViewOriginKind::NONE}, ViewOriginKind::NONE},
        {{ViewOriginKind::FILE, ViewOriginKind::FILE}, ViewOriginKind::FILE},
        {{ViewOriginKind::FILE, ViewOriginKind::NONE}, ViewOriginKind::MIXED},
        {{ViewOriginKind::MIXED}, ViewOriginKind::MIXED},
        {{ViewOriginKind::MIXED, ViewOriginKind::MIXED}, ViewOriginKind::MIXED},
        {{ViewOriginKind::STREAM}, ViewOriginKind::STREAM},
    };
    for (const Case& c : cases) {
        // All views are created before any address is taken, so the vector cannot grow and move a
        // view that a pointer already names.
        std::vector<OriginView> views;
        for (ViewOriginKind k : c.parents) {
            views.push_back(viewOfKind(k));
        }
        std::vector<const zelmar::View*> pointers;
        for (const OriginView& v : views) {
            pointers.push_back(&v);
        }
        // The record keeps the parents' origin records rather than the views, so the views only
        // need to live through construction.
        ViewOriginExtensionImpl record("child", pointers);
        EXPECT_EQ(record.originKind(), c.expected) << "with " << c.parents.size() << " parents";
        ASSERT_EQ(record.parentCount(), views.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            // Parents come back in the order given and are the very record objects of those views,
            // compared by pointer.
            EXPECT_EQ(record.parent(i), views[i].viewOrigin());
        }
    }
}

TEST(ViewOriginExtensionImpl, SameParentTwiceCountsTwiceAndSingleParentConstructor)
{
    OriginView file = viewOfKind(ViewOriginKind::FILE);
    // Listing one view twice keeps two entries and counts its kind twice, which leaves the kind
    // FILE.
    ViewOriginExtensionImpl twice("child", std::vector<const zelmar::View*>{&file, &file});
    EXPECT_EQ(twice.parentCount(), 2u);
    // Both entries point at the one record of that view.
    EXPECT_EQ(twice.parent(0), twice.parent(1));
    EXPECT_EQ(twice.originKind(), ViewOriginKind::FILE);

    ViewOriginExtensionImpl single("child", &file);
    EXPECT_EQ(single.originKind(), ViewOriginKind::FILE);
    EXPECT_EQ(single.parentCount(), 1u);
}

TEST(ViewOriginExtensionImpl, RefusesUnusableParents)
{
    OriginView file = viewOfKind(ViewOriginKind::FILE);
    OriginView withoutRecord(nullptr);
    // 9 lies past the last counted kind.
    OriginView unknownKind = viewOfKind(static_cast<ViewOriginKind>(9));
    // -1 fails the lower bound of the kind check.
    OriginView negativeKind = viewOfKind(static_cast<ViewOriginKind>(-1));
    const zelmar::View* none = nullptr;

    // A typed null pointer selects the single-parent constructor.
    EXPECT_EQ(messageOf([&] { ViewOriginExtensionImpl("c", none); }), "Parent view cannot be null");
    // A null listed after a valid parent is refused too, even though the first parent was already
    // added.
    EXPECT_EQ(messageOf([&] { ViewOriginExtensionImpl("c", std::vector<const zelmar::View*>{&file, nullptr}); }),
              "Parent view cannot be null");
    EXPECT_EQ(messageOf([&] { ViewOriginExtensionImpl("c", &withoutRecord); }), "Parent view has no origin record");
    EXPECT_EQ(messageOf([&] { ViewOriginExtensionImpl("c", &unknownKind); }),
              "Parent view has an unknown origin kind 9");
    EXPECT_EQ(messageOf([&] { ViewOriginExtensionImpl("c", &negativeKind); }),
              "Parent view has an unknown origin kind -1");
    // The message checks above compare text only; this one checks the thrown type.
    EXPECT_THROW(ViewOriginExtensionImpl("c", &withoutRecord), zelmar::Error);
}

using Caps = zelmar::FlagSet<zelmar::StreamAccessCapability>;
// The capabilities every toStreamAccess call below requires.
const Caps kReadSeek{zelmar::StreamAccessCapability::READ, zelmar::StreamAccessCapability::SEEK};

TEST(Conversions, ToStreamAccess)
{
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(std::vector<std::uint8_t>{1, 2, 3});
    // A stream is returned as the same object; no adapter is built.
    EXPECT_EQ(toStreamAccess(stream, kReadSeek), stream) << "a stream is returned as it is";

    auto random = std::make_shared<zelmar::MemoryRandomAccess>(std::vector<std::uint8_t>{7, 8, 9});
    // A random-access memory block is wrapped in a stream adapter that starts reading at its first
    // byte, so three bytes end with 9.
    auto adapted = toStreamAccess(random, kReadSeek);
    ASSERT_TRUE(adapted);
    std::uint8_t bytes[3] = {};
    EXPECT_EQ(adapted->read(3, bytes), 3u);
    EXPECT_EQ(bytes[2], 9);

    // Each refused accessor with its expected message: a null pointer, then streams that have only
    // one of the two required flags.
    const std::vector<std::pair<std::shared_ptr<zelmar::DataAccess>, std::string>> refused = {
        {nullptr, "Invalid accessor"},
        {std::make_shared<zelmar::MemoryStreamAccess>(std::vector<std::uint8_t>{}, Caps{zelmar::StreamAccessCapability::READ}),
         "Accessor does not support the required capabilities"},
        {std::make_shared<zelmar::MemoryStreamAccess>(std::vector<std::uint8_t>{}, Caps{zelmar::StreamAccessCapability::SEEK}),
         "Accessor does not support the required capabilities"},
    };
    for (const auto& [accessor, message] : refused) {
        EXPECT_EQ(messageOf([&] { toStreamAccess(accessor, kReadSeek); }), message);
        // Both kinds of failure are thrown as InvalidArgument.
        EXPECT_THROW(toStreamAccess(accessor, kReadSeek), zelmar::InvalidArgument);
    }

    // asStreamAccess only casts: null stays empty, and a random-access block gives an empty
    // pointer instead of an adapter.
    EXPECT_FALSE(asStreamAccess(nullptr));
    EXPECT_FALSE(asStreamAccess(random));
    EXPECT_EQ(asStreamAccess(stream), stream);
}

TEST(Conversions, AccessorReferencesAreReleased)
{
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
    // Requiring a set the stream lacks makes the call throw.
    EXPECT_THROW(toStreamAccess(stream, Caps::fromBits(8)), zelmar::InvalidArgument);
    // After the throw, only the test still holds the stream.
    EXPECT_EQ(stream.use_count(), 1);
}

// An image view with chosen shape, capabilities and properties; reading gives zeros.
class FakeImage : public zelmar::ImageView {
public:
    // Reports exactly the shape, capabilities and properties it was given; the properties may be
    // null.
    FakeImage(zelmar::VectorX<std::uint64_t> shape, zelmar::FlagSet<zelmar::ImageCapability> caps,
              std::shared_ptr<zelmar::ImageProperties> properties)
        : m_shape(std::move(shape)), m_caps(caps), m_properties(std::move(properties))
    {
    }
    // Any extension lookup fails, so these views carry no origin record.
    std::shared_ptr<zelmar::Extension> extension(std::uint64_t) const override { throw zelmar::Error("none"); }
    zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override { return m_caps; }
    const zelmar::VectorX<std::uint64_t>& shape() const override { return m_shape; }
    zelmar::DataType dataType() const override { return zelmar::DataTypeId::UINT8; }
    std::shared_ptr<const zelmar::ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<zelmar::MetadataNode> metadata() const override { return nullptr; }

private:
    zelmar::VectorX<std::uint64_t> m_shape;
    zelmar::FlagSet<zelmar::ImageCapability> m_caps;
    std::shared_ptr<zelmar::ImageProperties> m_properties;
};

// Properties of byte pixels with the given axes interpretation.
std::shared_ptr<zelmar::ImageProperties> propertiesWithAxes(zelmar::ImageTypeId axes)
{
    auto properties = zelmar::ImageProperties::fromDataType(zelmar::DataTypeId::UINT8);
    properties->imageInfo().setAxesInterpretation(axes);
    return properties;
}

// A multi-image view over a fixed list of images with chosen capabilities.
class Stack : public zelmar::MultiImageView {
public:
    Stack(zelmar::FlagSet<zelmar::MultiImageCapability> caps, std::vector<std::shared_ptr<zelmar::ImageView>> images)
        : m_caps(caps), m_images(std::move(images))
    {
    }
    std::shared_ptr<zelmar::Extension> extension(std::uint64_t) const override { throw zelmar::Error("none"); }
    zelmar::FlagSet<zelmar::MultiImageCapability> capabilities() const override { return m_caps; }
    std::uint64_t imageCount() const override { return m_images.size(); }
    // at() throws for an index past the end of the list.
    std::shared_ptr<zelmar::ImageView> image(std::uint64_t index) const override { return m_images.at(index); }

private:
    zelmar::FlagSet<zelmar::MultiImageCapability> m_caps;
    std::vector<std::shared_ptr<zelmar::ImageView>> m_images;
};

TEST(Conversions, ToReadableImage)
{
    using zelmar::ImageCapability;
    const auto read = zelmar::FlagSet<ImageCapability>(ImageCapability::READ);

    // Already a plane, so the same object is returned.
    auto plane = zelmar::ImageViewFactory::allocate({5, 4}, zelmar::DataTypeId::VEC3_UINT8);
    EXPECT_EQ(toReadableImage(plane), plane);

    // A {w, h, channel} view of bytes becomes a plane of 3-element pixels.
    auto channels = zelmar::ImageViewFactory::allocate({5, 4, 3}, zelmar::DataTypeId::UINT8);
    auto properties = zelmar::ImageProperties::fromDataType(zelmar::DataTypeId::UINT8);
    properties->imageInfo().setAxesInterpretation(zelmar::ImageTypeId::MULTICHANNEL_IMAGE);
    channels->setProperties(properties);
    auto assembled = toReadableImage(channels);
    // The channel axis of length 3 became the pixel type, leaving a 5 by 4 plane.
    EXPECT_EQ(assembled->shape(), (zelmar::VectorX<std::uint64_t>{5, 4}));
    EXPECT_EQ(assembled->dataType(), zelmar::DataType(zelmar::DataTypeId::VEC3_UINT8));

    // A four-dimensional view with axes X, Y, CHANNEL, Z, whose channels fold away to leave three
    // axes.
    auto volumeOfChannels = zelmar::ImageViewFactory::allocate({2, 2, 3, 2}, zelmar::DataTypeId::UINT8);
    auto volumeProperties = zelmar::ImageProperties::fromDataType(zelmar::DataTypeId::UINT8);
    volumeProperties->imageInfo().setAxesInterpretation(zelmar::ImageType{
        zelmar::ImageDimension::X, zelmar::ImageDimension::Y, zelmar::ImageDimension::CHANNEL, zelmar::ImageDimension::Z});
    volumeOfChannels->setProperties(volumeProperties);

    // Refused views and their messages: null and non-image views, unreadable images, and readable
    // images that are not planes, even after the channels are folded.
    const std::vector<std::pair<std::shared_ptr<zelmar::View>, std::string>> refused = {
        {nullptr, "Unsupported view type"},
        {std::make_shared<OriginView>(nullptr), "Unsupported view type"},
        {std::make_shared<FakeImage>(zelmar::VectorX<std::uint64_t>{2, 2}, ImageCapability::WRITE,
                                     propertiesWithAxes(zelmar::ImageTypeId::IMAGE)),
         "Image is not readable"},
        // The read test comes before the dimension test.
        {std::make_shared<FakeImage>(zelmar::VectorX<std::uint64_t>{2, 2, 2}, ImageCapability::WRITE,
                                     propertiesWithAxes(zelmar::ImageTypeId::VOLUME)),
         "Image is not readable"},
        {std::make_shared<FakeImage>(zelmar::VectorX<std::uint64_t>{2, 2, 2}, read,
                                     propertiesWithAxes(zelmar::ImageTypeId::VOLUME)),
         "Unsupported image dimension"},
        {std::make_shared<FakeImage>(zelmar::VectorX<std::uint64_t>{2}, read,
                                     propertiesWithAxes(zelmar::ImageTypeId::UNDEFINED)),
         "Unsupported image dimension"},
        {std::make_shared<FakeImage>(zelmar::VectorX<std::uint64_t>{2, 2, 2}, read, nullptr),
         "Unsupported image dimension"},
        // Folding the channels of a 4-D view still leaves a volume, which no writer can encode.
        {volumeOfChannels, "Unsupported image dimension"},
        {std::make_shared<Stack>(zelmar::MultiImageCapability::READ, std::vector<std::shared_ptr<zelmar::ImageView>>{plane}),
         "Unsupported view type"},
    };
    // Every entry must throw, and its text must match.
    for (const auto& [view, message] : refused) {
        EXPECT_EQ(messageOf([&] { toReadableImage(view); }), message);
    }
}

TEST(Conversions, ToReadableImageOrStack)
{
    auto a = zelmar::ImageViewFactory::allocate({3, 2}, zelmar::DataTypeId::UINT8);
    auto b = zelmar::ImageViewFactory::allocate({3, 2}, zelmar::DataTypeId::UINT8);
    // Two readable {3, 2} images in a readable stack become one {3, 2, 2} image.
    auto stacked = toReadableImageOrStack(
        std::make_shared<Stack>(zelmar::MultiImageCapability::READ, std::vector<std::shared_ptr<zelmar::ImageView>>{a, b}));
    EXPECT_EQ(stacked->shape(), (zelmar::VectorX<std::uint64_t>{3, 2, 2}));

    auto volume = zelmar::ImageViewFactory::allocate({3, 2, 4}, zelmar::DataTypeId::UINT8);
    // An image of any dimension is returned as it is, unlike with toReadableImage.
    EXPECT_EQ(toReadableImageOrStack(volume), volume);

    EXPECT_EQ(messageOf([&] {
                  // A stack without READ is refused before any stacking.
                  toReadableImageOrStack(std::make_shared<Stack>(zelmar::MultiImageCapability::WRITE,
                                                                 std::vector<std::shared_ptr<zelmar::ImageView>>{a}));
              }),
              "Impossible to read the stack");
    EXPECT_EQ(messageOf([&] { toReadableImageOrStack(std::make_shared<OriginView>(nullptr)); }),
              "Unsupported view type");
    // A single image is still checked for READ.
    EXPECT_EQ(messageOf([&] {
                  toReadableImageOrStack(std::make_shared<FakeImage>(
                      zelmar::VectorX<std::uint64_t>{2, 2}, zelmar::ImageCapability::WRITE, nullptr));
              }),
              "Image is not readable");
    // A plain image is not a multi-image view, so the cast gives an empty pointer.
    EXPECT_FALSE(asMultiImageView(a));
}

TEST(InternalPluginLogger, LevelMapping)
{
    // Every plug-in level from 0 to 6 with its spdlog level.
    const std::vector<std::pair<int, spdlog::level::level_enum>> levels = {
        {0, spdlog::level::off},  {1, spdlog::level::critical}, {2, spdlog::level::err},
        {3, spdlog::level::warn}, {4, spdlog::level::info},     {5, spdlog::level::debug},
        {6, spdlog::level::trace},
    };
    for (const auto& [level, expected] : levels) {
        EXPECT_EQ(InternalPluginLogger::toSpdlogLevel(level), expected) << level;
    }
    // Levels just outside both ends, and the most negative int.
    for (int refused : {-1, 7, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(messageOf([&] { InternalPluginLogger::toSpdlogLevel(refused); }), "unsupported log level");
    }
}

TEST(InternalPluginLogger, NothingBeforeTheFirstLevel)
{
    // This test binary never sets a level: messages are dropped, the level reads 0.
    EXPECT_FALSE(InternalPluginLogger::instance());
    EXPECT_FALSE(pluginLogger());
    EXPECT_EQ(pluginLogLevel(), 0);
    // Must return quietly, because pluginLog checks for a logger before logging.
    pluginLog(spdlog::source_loc{"x.cpp", 1, "f"}, spdlog::level::warn, "dropped");
}

} // namespace
