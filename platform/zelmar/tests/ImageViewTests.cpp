/*
 * Tests the image views built by ImageViewFactory. Wrapping a caller's buffer and allocating are
 * checked for region reads and writes and for the refusal of bad regions and sizes. The derived
 * views are checked too: copying into memory, extracting a channel, sub-sampling, folding a
 * channel axis and stacking. Two small hand-written views stand in for views that are not in
 * memory: ForeignView for one image and ListOfImages for a list. Through them the tests reach the
 * ImageView default bodies, viewOrigin, ImageViewProvider and the uid generator.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "zelmar/Error.h"
#include "zelmar/ImageViewFactory.h"

namespace {

using zelmar::DataType;
using zelmar::DataTypeId;
using zelmar::ImageViewFactory;
using zelmar::RegionX;
using V = zelmar::VectorX<std::uint64_t>;
using Bytes = std::vector<std::uint8_t>;

// The byte count is the full region's element count times the element size. The whole image is
// read in a single readRegion call.
Bytes readAll(zelmar::ImageView& view)
{
    Bytes bytes(RegionX<std::uint64_t>::createFullRegion(view.shape()).elementCount() * view.dataType().byteCount());
    view.readRegion(RegionX<std::uint64_t>::createFullRegion(view.shape()), bytes.data());
    return bytes;
}

// The bytes hold 0, 1, 2 and so on, and wrap after 255. Every size used here is below that.
Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// A view that is not in memory: it only answers readRegion, through an in-memory view it hides.
class ForeignView : public zelmar::ImageView {
public:
    ForeignView(std::shared_ptr<zelmar::ImageView> inner, std::shared_ptr<zelmar::ImageProperties> properties)
        : m_inner(std::move(inner)), m_properties(std::move(properties))
    {
    }
    std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override
    {
        // This matches the contract viewOrigin relies on: the origin is returned only once a test
        // sets m_origin, and a missing extension throws Error.
        if (id == zelmar::ViewOriginExtension::ID && m_origin) {
            return m_origin;
        }
        throw zelmar::Error("Extension " + std::to_string(id) + " not found");
    }
    zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override { return zelmar::ImageCapability::READ; }
    const V& shape() const override { return m_inner->shape(); }
    DataType dataType() const override { return m_inner->dataType(); }
    std::shared_ptr<const zelmar::ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<zelmar::MetadataNode> metadata() const override { return nullptr; }
    void readRegion(const RegionX<std::uint64_t>& region, void* destination) override
    {
        ++reads;
        m_inner->readRegion(region, destination);
    }

    // These two members are public so tests can count reads and attach an origin directly.
    int reads = 0;
    std::shared_ptr<zelmar::Extension> m_origin;

private:
    std::shared_ptr<zelmar::ImageView> m_inner;
    std::shared_ptr<zelmar::ImageProperties> m_properties;
};

TEST(MemoryImageViewTest, SubRegionsReadAndWriteRowByRow)
{
    // 4 x 3 x 2 elements of 2 bytes, first axis fastest.
    Bytes storage = counting(48);
    // fromBuffer wraps the storage without copying it, so buffer() is the storage's own address
    // and writes through the view land in `storage`.
    auto view = ImageViewFactory::fromBuffer(V{4, 3, 2}, DataTypeId::UINT16, storage.data(), storage.size());
    EXPECT_EQ(view->buffer(), storage.data());
    EXPECT_EQ(view->bufferSize(), 48u);
    EXPECT_EQ(view->capabilities().bits(), 3u);
    ASSERT_NE(view->properties(), nullptr);

    const struct {
        RegionX<std::uint64_t> region;
        Bytes expected;
    } cases[] = {
        {{V{1, 1, 0}, V{2, 2, 1}}, {10, 11, 12, 13, 18, 19, 20, 21}},
        {{V{3, 2, 1}, V{1, 1, 1}}, {46, 47}},
        {{V{0, 2, 0}, V{4, 1, 2}}, {16, 17, 18, 19, 20, 21, 22, 23, 40, 41, 42, 43, 44, 45, 46, 47}},
        {{V{0, 0, 1}, V{4, 3, 1}}, {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                    36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}},
        {{V{2, 1, 0}, V{0, 2, 2}}, {}},
    };
    for (const auto& c : cases) {
        // One extra 0xEE byte past the expected size catches writes that run beyond the region.
        Bytes out(c.expected.size() + 1, 0xEE);
        view->readRegion(c.region, out.data());
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.expected);
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the region";
    }

    const Bytes patch{0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
    // The patch goes to origin {2,0,1}, which starts at byte 2*2 + 24 = 28 for y = 0 and at 28 + 8
    // = 36 for y = 1, with 4 bytes each.
    view->writeRegion(RegionX<std::uint64_t>(V{2, 0, 1}, V{2, 2, 1}), patch.data());
    Bytes expected = counting(48);
    std::memcpy(&expected[28], &patch[0], 4);
    std::memcpy(&expected[36], &patch[4], 4);
    EXPECT_EQ(storage, expected);

    std::uint8_t element[2] = {};
    // Element {3,1,1} is at byte 38, which is the third byte of the second patch row, 0xB2.
    view->read(V{3, 1, 1}, element);
    EXPECT_EQ(element[0], 0xB2);
    const std::uint8_t newElement[2] = {7, 8};
    view->write(V{0, 0, 0}, newElement);
    EXPECT_EQ(storage[0], 7);
    EXPECT_EQ(view->indexer().offset(V{3, 1, 1}), 38u);
}

TEST(MemoryImageViewTest, BadRegionsAndBuffersAreRefused)
{
    auto view = ImageViewFactory::allocate(V{4, 3}, DataTypeId::UINT8);
    Bytes out(64);
    // Each case is refused: an extent past the width, an origin at the edge, an extent of
    // UINT64_MAX whose end wraps back to 0, and regions with too few or too many dimensions.
    const RegionX<std::uint64_t> bad[] = {
        {V{0, 0}, V{5, 1}},
        {V{4, 0}, V{1, 1}},
        {V{1, 1}, V{UINT64_MAX, 1}},
        {V{0}, V{1}},
        {V{0, 0, 0}, V{1, 1, 1}},
    };
    for (const auto& region : bad) {
        EXPECT_THROW(view->readRegion(region, out.data()), zelmar::InvalidArgument);
        EXPECT_THROW(view->writeRegion(region, out.data()), zelmar::InvalidArgument);
    }
    EXPECT_THROW(view->readRegion(RegionX<std::uint64_t>(V{0, 0}, V{1, 1}), nullptr), zelmar::InvalidArgument);
    // Unlike the default body, the in-memory view accepts properties but refuses a null value as
    // an invalid argument.
    EXPECT_THROW(view->setProperties(nullptr), zelmar::InvalidArgument);

    // A 4 x 3 image of bytes needs 12 bytes, so a buffer of 11 is too small.
    Bytes small(11);
    EXPECT_THROW(ImageViewFactory::fromBuffer(V{4, 3}, DataTypeId::UINT8, small.data(), small.size()),
                 zelmar::InvalidArgument);
    EXPECT_THROW(ImageViewFactory::fromBuffer(V{4, 3}, DataTypeId::UINT8, nullptr, 12), zelmar::InvalidArgument);
    // Byte counts that wrap in 64 bits.
    EXPECT_THROW(ImageViewFactory::allocate(V{std::uint64_t{1} << 32, std::uint64_t{1} << 32}, DataTypeId::UINT16),
                 zelmar::InvalidArgument);
    EXPECT_THROW(ImageViewFactory::fromBuffer(V{std::uint64_t{1} << 62, 4}, DataTypeId::UINT8, small.data(), 11),
                 zelmar::InvalidArgument);
    // A shape with no axes and an undefined element type are both refused.
    EXPECT_THROW(ImageViewFactory::allocate(V{}, DataTypeId::UINT8), zelmar::InvalidArgument);
    EXPECT_THROW(ImageViewFactory::allocate(V{2, 2}, DataTypeId::UNDEFINED), zelmar::InvalidArgument);
}

TEST(ImageViewFactoryTest, AllocateIsZeroFilledWithPropertiesFromTheType)
{
    auto view = ImageViewFactory::allocate(V{3, 2}, DataTypeId::UINT32);
    // A 3 x 2 image of 4-byte elements is 24 bytes, and every one of them must be zero.
    EXPECT_EQ(readAll(*view), Bytes(24, 0));
    EXPECT_EQ(view->properties()->imageInfo().bitDepth(), 32u);
    EXPECT_EQ(view->properties()->imageInfo().axesInterpretation(), zelmar::ImageType(zelmar::ImageTypeId::IMAGE));
    EXPECT_EQ(view->metadata(), nullptr);
    // An axis of size 0 is allowed and gives an empty buffer, unlike a shape with no axes at all.
    EXPECT_EQ(ImageViewFactory::allocate(V{0, 5}, DataTypeId::UINT8)->bufferSize(), 0u);
}

TEST(ImageViewFactoryTest, CopyInMemoryReadsTheSourceOnceWithItsProperties)
{
    auto inner = ImageViewFactory::allocate(V{3, 2}, DataTypeId::VEC3_UINT8);
    inner->writeRegion(RegionX<std::uint64_t>::createFullRegion(inner->shape()), counting(18).data());
    auto properties = zelmar::ImageProperties::fromDataType(DataTypeId::VEC3_UINT8);
    properties->imageInfo().setInterpretation(zelmar::ImageInterpretation::RGB);
    auto foreign = std::make_shared<ForeignView>(inner, properties);

    auto copy = ImageViewFactory::copyInMemory(foreign);
    // The copy is made with a single readRegion on the source.
    EXPECT_EQ(foreign->reads, 1);
    EXPECT_EQ(copy->shape(), (V{3, 2}));
    EXPECT_EQ(copy->dataType(), DataType(DataTypeId::VEC3_UINT8));
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(copy->bufferReadOnly()),
                    static_cast<const std::uint8_t*>(copy->bufferReadOnly()) + copy->bufferSize()),
              counting(18));
    EXPECT_EQ(copy->properties()->imageInfo().interpretation(), zelmar::ImageInterpretation::RGB);
    // The copy keeps the RGB interpretation but holds its own properties object, not the source's
    // pointer.
    EXPECT_NE(copy->properties(), foreign->properties()) << "the copy owns its properties";

    // When the source has no properties, the copy gets properties derived from the element type,
    // here 8 bits.
    auto bare = ImageViewFactory::copyInMemory(std::make_shared<ForeignView>(inner, nullptr));
    ASSERT_NE(bare->properties(), nullptr);
    EXPECT_EQ(bare->properties()->imageInfo().bitDepth(), 8u);
    EXPECT_THROW(ImageViewFactory::copyInMemory(nullptr), zelmar::InvalidArgument);
}

TEST(ImageViewFactoryTest, ExtractChannel)
{
    // 2 x 2 RGBA pixels of 16-bit samples: sample s of pixel p is p * 4 + s, little-endian.
    std::vector<std::uint16_t> samples(16);
    std::iota(samples.begin(), samples.end(), std::uint16_t{0x100});
    auto rgba = ImageViewFactory::fromBuffer(V{2, 2}, DataTypeId::VEC4_UINT16, samples.data(), 32);
    auto properties = zelmar::ImageProperties::fromDataType(DataTypeId::VEC4_UINT16);
    properties->imageInfo().setInterpretation(zelmar::ImageInterpretation::RGB);
    properties->imageInfo().setAlpha(true);
    properties->imageInfo().setBitDepth(12);
    rgba->setProperties(properties);

    for (std::uint64_t channel = 0; channel < 4; ++channel) {
        auto plane = ImageViewFactory::extractChannel(rgba, channel);
        EXPECT_EQ(plane->shape(), (V{2, 2}));
        EXPECT_EQ(plane->dataType(), DataType(DataTypeId::UINT16));
        std::vector<std::uint16_t> expected;
        for (std::size_t p = 0; p < 4; ++p) {
            // Channel c of pixel p is sample p * 4 + c of the interleaved buffer.
            expected.push_back(samples[p * 4 + channel]);
        }
        std::vector<std::uint16_t> got(4);
        std::memcpy(got.data(), plane->bufferReadOnly(), 8);
        EXPECT_EQ(got, expected) << "channel " << channel;
        // Each plane keeps the bit depth but drops the RGB interpretation and the alpha flag,
        // since it holds a single channel.
        EXPECT_EQ(plane->properties()->imageInfo().bitDepth(), 12u);
        EXPECT_EQ(plane->properties()->imageInfo().interpretation(), zelmar::ImageInterpretation::UNDEFINED);
        EXPECT_FALSE(plane->properties()->imageInfo().hasAlpha());
    }
    // Channels run from 0 to 3 for four-element vectors, and a scalar type has only channel 0.
    EXPECT_THROW(ImageViewFactory::extractChannel(rgba, 4), zelmar::InvalidArgument);
    EXPECT_THROW(ImageViewFactory::extractChannel(ImageViewFactory::allocate(V{1, 1}, DataTypeId::UINT8), 1),
                 zelmar::InvalidArgument);
}

TEST(ImageViewFactoryTest, SubSampleTakesEveryFactorthSampleRoundingUp)
{
    // 5 x 3 grey image, value = y * 5 + x.
    Bytes pixels = counting(15);
    auto view = ImageViewFactory::fromBuffer(V{5, 3}, DataTypeId::UINT8, pixels.data(), pixels.size());
    const struct {
        std::uint64_t factor;
        V shape;
        Bytes expected;
    } cases[] = {
        {1, V{5, 3}, counting(15)},
        {2, V{3, 2}, {0, 2, 4, 10, 12, 14}},
        {3, V{2, 1}, {0, 3}},
        {7, V{1, 1}, {0}},
    };
    for (const auto& c : cases) {
        auto sampled = ImageViewFactory::subSample(view, c.factor);
        EXPECT_EQ(sampled->shape(), c.shape) << c.factor;
        EXPECT_EQ(readAll(*sampled), c.expected) << c.factor;
    }
    // A factor of 0 is refused.
    EXPECT_THROW(ImageViewFactory::subSample(view, 0), zelmar::InvalidArgument);

    // Multi-byte elements and a third axis.
    std::vector<std::uint32_t> cube(2 * 2 * 3);
    std::iota(cube.begin(), cube.end(), 1000u);
    auto volume = ImageViewFactory::fromBuffer(V{2, 2, 3}, DataTypeId::UINT32, cube.data(), 48);
    // With factor 2 on {2,2,3}, the kept coordinates are x = 0, y = 0 and z in {0, 2}. Those are
    // elements 0 and 8 of the cube, holding 1000 and 1008.
    auto sampled = ImageViewFactory::subSample(volume, 2);
    ASSERT_EQ(sampled->shape(), (V{1, 1, 2}));
    std::uint32_t got[2] = {};
    std::memcpy(got, sampled->bufferReadOnly(), 8);
    EXPECT_EQ(got[0], 1000u);
    EXPECT_EQ(got[1], 1008u);
}

TEST(ImageViewFactoryTest, AssembleChannelsFoldsTheChannelAxis)
{
    // {w=2, h=2, c=3} planes of 16-bit samples: plane c holds c * 100 + pixel.
    std::vector<std::uint16_t> planes;
    for (std::uint16_t c = 0; c < 3; ++c) {
        for (std::uint16_t p = 0; p < 4; ++p) {
            planes.push_back(static_cast<std::uint16_t>(c * 100 + p));
        }
    }
    auto view = ImageViewFactory::fromBuffer(V{2, 2, 3}, DataTypeId::UINT16, planes.data(), 24);
    auto properties = zelmar::ImageProperties::fromDataType(DataTypeId::UINT16);
    // A multichannel axes interpretation marks the last axis as the channel axis.
    properties->imageInfo().setAxesInterpretation(zelmar::ImageTypeId::MULTICHANNEL_IMAGE);
    properties->imageInfo().setInterpretation(zelmar::ImageInterpretation::RGB);
    properties->imageInfo().setAlpha(true);
    view->setProperties(properties);

    auto assembled = ImageViewFactory::assembleChannels(view);
    EXPECT_EQ(assembled->shape(), (V{2, 2}));
    EXPECT_EQ(assembled->dataType(), DataType(DataTypeId::VEC3_UINT16));
    std::vector<std::uint16_t> got(12);
    std::memcpy(got.data(), assembled->bufferReadOnly(), 24);
    // Pixel p becomes the vector (p, 100 + p, 200 + p), which interleaves the three planes.
    EXPECT_EQ(got, (std::vector<std::uint16_t>{0, 100, 200, 1, 101, 201, 2, 102, 202, 3, 103, 203}));
    const auto& info = assembled->properties()->imageInfo();
    // The folded view gets plain IMAGE axes and keeps the RGB interpretation and the alpha flag.
    EXPECT_EQ(info.axesInterpretation(), zelmar::ImageType(zelmar::ImageTypeId::IMAGE));
    EXPECT_EQ(info.interpretation(), zelmar::ImageInterpretation::RGB);
    EXPECT_TRUE(info.hasAlpha());

    // Channel axis first: {c=2, w=3, h=1} of bytes is already interleaved.
    Bytes interleaved = counting(6);
    // With the channel axis first, the bytes are already in pixel-by-pixel order. Folding
    // therefore changes only the shape and element type, not the bytes.
    auto channelFirst = ImageViewFactory::fromBuffer(V{2, 3, 1}, DataTypeId::UINT8, interleaved.data(), 6);
    auto firstProperties = zelmar::ImageProperties::fromDataType(DataTypeId::UINT8);
    firstProperties->imageInfo().setAxesInterpretation(
        zelmar::ImageType{zelmar::ImageDimension::CHANNEL, zelmar::ImageDimension::X, zelmar::ImageDimension::Y});
    channelFirst->setProperties(firstProperties);
    auto folded = ImageViewFactory::assembleChannels(channelFirst);
    EXPECT_EQ(folded->shape(), (V{3, 1}));
    EXPECT_EQ(folded->dataType(), DataType(DataTypeId::VEC2_UINT8));
    EXPECT_EQ(readAll(*folded), counting(6));

    // Allocated views carry IMAGE axes without a channel axis, and folding such a view is refused.
    EXPECT_THROW(ImageViewFactory::assembleChannels(ImageViewFactory::allocate(V{2, 2, 3}, DataTypeId::UINT8)),
                 zelmar::InvalidArgument);
    auto vector = ImageViewFactory::allocate(V{2, 2, 3}, DataTypeId::VEC2_UINT8);
    // A vector element type is refused even when the properties name a channel axis.
    vector->setProperties(properties);
    EXPECT_THROW(ImageViewFactory::assembleChannels(vector), zelmar::InvalidArgument);
}

// Gives a minimal multi-image view over a fixed list. image uses at(), so an out-of-range index
// throws std::out_of_range.
class ListOfImages : public zelmar::MultiImageView {
public:
    explicit ListOfImages(std::vector<std::shared_ptr<zelmar::ImageView>> images) : m_images(std::move(images)) {}
    std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override
    {
        throw zelmar::Error("Extension " + std::to_string(id) + " not found");
    }
    zelmar::FlagSet<zelmar::MultiImageCapability> capabilities() const override
    {
        return zelmar::MultiImageCapability::READ;
    }
    std::uint64_t imageCount() const override { return m_images.size(); }
    std::shared_ptr<zelmar::ImageView> image(std::uint64_t index) const override { return m_images.at(index); }

private:
    std::vector<std::shared_ptr<zelmar::ImageView>> m_images;
};

TEST(ImageViewFactoryTest, StackPutsImagesAlongANewLastAxis)
{
    Bytes first = counting(6);
    Bytes second(6, 0x55);
    auto a = ImageViewFactory::fromBuffer(V{3, 2}, DataTypeId::UINT8, first.data(), 6);
    auto b = ImageViewFactory::fromBuffer(V{3, 2}, DataTypeId::UINT8, second.data(), 6);
    // The same image may appear more than once, and each image becomes one slice of the new last
    // axis.
    auto stacked = ImageViewFactory::stack(std::make_shared<ListOfImages>(std::vector{a, b, a}));
    EXPECT_EQ(stacked->shape(), (V{3, 2, 3}));
    EXPECT_EQ(stacked->properties()->imageInfo().axesInterpretation().dimensionCount(), 3u);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), first.begin(), first.end());
    EXPECT_EQ(readAll(*stacked), expected);

    auto wide = ImageViewFactory::allocate(V{4, 2}, DataTypeId::UINT8);
    auto wider = ImageViewFactory::allocate(V{3, 2}, DataTypeId::UINT16);
    // Each list is refused: an empty list, a shape mismatch, an element type mismatch and a null
    // entry.
    const std::vector<std::vector<std::shared_ptr<zelmar::ImageView>>> refused = {{}, {a, wide}, {a, wider}, {a, nullptr}};
    for (const auto& images : refused) {
        EXPECT_THROW(ImageViewFactory::stack(std::make_shared<ListOfImages>(images)), zelmar::InvalidArgument);
    }
    EXPECT_THROW(ImageViewFactory::stack(nullptr), zelmar::InvalidArgument);
}

class Origin : public zelmar::ViewOriginExtension {
public:
    std::uint64_t uid() const override { return 1; }
    std::uint64_t parentCount() const override { return 0; }
    std::shared_ptr<zelmar::ViewOriginExtension> parent(std::uint64_t) const override { return nullptr; }
    zelmar::ViewOriginKind originKind() const override { return zelmar::ViewOriginKind::FILE; }
    std::string name() const override { return "test"; }
};

TEST(ViewTest, ViewOriginAndImageProvider)
{
    auto memory = ImageViewFactory::allocate(V{1, 1}, DataTypeId::UINT8);
    // A memory view from the factory has no origin, so viewOrigin gives null.
    EXPECT_EQ(memory->viewOrigin(), nullptr);

    auto foreign = std::make_shared<ForeignView>(memory, nullptr);
    // Until m_origin is set, ForeignView throws for the id, and viewOrigin turns that into null.
    EXPECT_EQ(foreign->viewOrigin(), nullptr);
    auto origin = std::make_shared<Origin>();
    foreign->m_origin = origin;
    EXPECT_EQ(foreign->viewOrigin(), origin);

    std::shared_ptr<zelmar::View> asView = foreign;
    // toImage returns the same object when the view is an image view. It gives null for a
    // multi-image view and for null.
    EXPECT_EQ(zelmar::ImageViewProvider::toImage(asView), foreign);
    EXPECT_EQ(zelmar::ImageViewProvider::toImage(std::make_shared<ListOfImages>(std::vector<std::shared_ptr<zelmar::ImageView>>{})), nullptr);
    EXPECT_EQ(zelmar::ImageViewProvider::toImage(nullptr), nullptr);
}

TEST(ViewTest, DefaultBodiesRefuse)
{
    // ForeignView overrides none of these calls except readRegion, so each call below runs the
    // ImageView default body.
    auto foreign = std::make_shared<ForeignView>(ImageViewFactory::allocate(V{2, 2}, DataTypeId::UINT8), nullptr);
    std::uint8_t byte = 0;
    foreign->read(V{1, 1}, &byte);
    EXPECT_EQ(foreign->reads, 1) << "read goes through readRegion";
    EXPECT_THROW(foreign->write(V{0, 0}, &byte), zelmar::Error);
    EXPECT_THROW(foreign->writeRegion(RegionX<std::uint64_t>(V{0, 0}, V{1, 1}), &byte), zelmar::Error);
    EXPECT_THROW(foreign->reshape(V{4}, DataTypeId::UINT8), zelmar::Error);
    EXPECT_THROW(foreign->indexer(), zelmar::Error);
    EXPECT_THROW(foreign->setProperties(nullptr), zelmar::Error);
    EXPECT_THROW(foreign->setMetadata(nullptr), zelmar::Error);
    EXPECT_EQ(foreign->buffer(), nullptr);
    EXPECT_EQ(foreign->bufferReadOnly(), nullptr);
    EXPECT_EQ(foreign->bufferSize(), 0u);
}

TEST(UidGeneratorTest, IdsAreUniqueAcrossThreads)
{
    std::vector<std::vector<std::uint64_t>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& ids : drawn) {
        // Each thread appends to its own vector, so the only shared state is the generator's
        // counter.
        threads.emplace_back([&ids] {
            for (int i = 0; i < 1000; ++i) {
                ids.push_back(zelmar::UidGenerator::generate());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<std::uint64_t> unique;
    for (const auto& ids : drawn) {
        unique.insert(ids.begin(), ids.end());
    }
    // All 4000 ids drawn by the four threads must be distinct, and none may be 0, since the first
    // id handed out is 1.
    EXPECT_EQ(unique.size(), 4000u);
    EXPECT_EQ(unique.count(0), 0u);
}

} // namespace
