/*
 * Unit tests for the value types: region containment and element counts, data type fields and
 * names, flag sets, variant conversion to integer and double, image type defaults and metadata
 * children. Most tests walk a table of cases through one call and compare each result with the
 * expected column. Regions and conversions are pushed to the limits of 64-bit values, and each
 * refused input must raise the library's error types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "zelmar/DataType.h"
#include "zelmar/FlagSet.h"
#include "zelmar/ImageProperties.h"
#include "zelmar/Metadata.h"
#include "zelmar/Region.h"
#include "zelmar/Variant.h"

namespace {

using zelmar::RegionX;
using V = zelmar::VectorX<std::uint64_t>;
// Largest 64-bit value, used to build regions whose origin plus size would wrap past zero.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RegionTest, Contains)
{
    struct Case {
        RegionX<std::uint64_t> outer;
        RegionX<std::uint64_t> inner;
        bool expected;
    };
    // Outer {0,0} size {10,5} covers x 0..9 and y 0..4. Inner {9,4} size {1,1} ends at 10 and 5,
    // so it fits, while size {2,1} ends at x 11 and does not. An empty inner region is accepted at
    // the far corner {10,5} but refused at x 11. Regions with different numbers of dimensions
    // never contain each other.
    const Case cases[] = {
        {{V{0, 0}, V{10, 5}}, {V{0, 0}, V{10, 5}}, true},
        {{V{0, 0}, V{10, 5}}, {V{9, 4}, V{1, 1}}, true},
        {{V{0, 0}, V{10, 5}}, {V{9, 4}, V{2, 1}}, false},
        {{V{0, 0}, V{10, 5}}, {V{10, 0}, V{1, 1}}, false},
        {{V{2, 2}, V{3, 3}}, {V{1, 2}, V{1, 1}}, false},
        {{V{0, 0}, V{10, 5}}, {V{10, 5}, V{0, 0}}, true},
        {{V{0, 0}, V{10, 5}}, {V{11, 0}, V{0, 1}}, false},
        {{V{0, 0}, V{10, 5}}, {V{0}, V{1}}, false},
        {{V{0}, V{10}}, {V{0, 0}, V{1, 1}}, false},
        // Sums that would wrap in 64 bits.
        {{V{0}, V{kMax}}, {V{kMax - 1}, V{1}}, true},
        {{V{0}, V{kMax}}, {V{kMax}, V{1}}, false},
        {{V{0}, V{10}}, {V{kMax}, V{2}}, false},
        {{V{kMax - 5}, V{5}}, {V{kMax - 1}, V{2}}, false},
        {{V{kMax - 5}, V{5}}, {V{kMax - 2}, V{2}}, true},
    };
    for (const auto& c : cases) {
        // The message shows only the first coordinate, which is the one the overflow cases vary.
        EXPECT_EQ(c.outer.contains(c.inner), c.expected)
            << "inner origin " << c.inner.origin()[0] << " size " << c.inner.size()[0];
    }
}

TEST(RegionTest, ElementCountSaturatesAndMismatchedVectorsAreRefused)
{
    // The count is the product of the sizes, here 4*5*6 = 120; the origin plays no part.
    EXPECT_EQ(RegionX<std::uint64_t>(V{1, 2, 3}, V{4, 5, 6}).elementCount(), 120u);
    EXPECT_EQ(RegionX<std::uint64_t>(V{0, 0}, V{4, 0}).elementCount(), 0u);
    EXPECT_EQ(RegionX<std::uint64_t>().elementCount(), 0u);
    // 2^40 * 2^40 = 2^80 does not fit in 64 bits, so the count saturates at the maximum instead of
    // wrapping.
    EXPECT_EQ(RegionX<std::uint64_t>(V{0, 0}, V{std::uint64_t{1} << 40, std::uint64_t{1} << 40}).elementCount(),
              kMax);
    // Origin and size of different lengths are refused at construction.
    EXPECT_THROW(RegionX<std::uint64_t>(V{0}, V{1, 1}), zelmar::InvalidArgument);
}

TEST(DataTypeTest, FieldsAndText)
{
    struct Case {
        zelmar::DataType type;
        zelmar::PrimitiveTypeId primitive;
        std::uint32_t count;
        std::uint32_t depth;
        std::uint32_t bytes;
        const char* text;
    };
    using zelmar::DataTypeId;
    using zelmar::PrimitiveTypeId;
    // Byte count rounds each element up to whole bytes: two 12-bit elements need 4 bytes, not 3. A
    // zero element count gives 0 bytes. Combinations without a name print in a hex form instead of
    // a name.
    const Case cases[] = {
        {DataTypeId::UINT8, PrimitiveTypeId::UNSIGNED_INTEGER, 1, 8, 1, "UINT8"},
        {DataTypeId::VEC3_UINT8, PrimitiveTypeId::UNSIGNED_INTEGER, 3, 8, 3, "VEC3_UINT8"},
        {DataTypeId::VEC4_UINT16, PrimitiveTypeId::UNSIGNED_INTEGER, 4, 16, 8, "VEC4_UINT16"},
        {DataTypeId::UINT32, PrimitiveTypeId::UNSIGNED_INTEGER, 1, 32, 4, "UINT32"},
        {DataTypeId::INT16, PrimitiveTypeId::SIGNED_INTEGER, 1, 16, 2, "INT16"},
        {DataTypeId::FLOAT32, PrimitiveTypeId::FLOATING_POINT, 1, 32, 4, "FLOAT32"},
        {DataTypeId::FLOAT64, PrimitiveTypeId::FLOATING_POINT, 1, 64, 8, "FLOAT64"},
        {{PrimitiveTypeId::UNSIGNED_INTEGER, 2, 12}, PrimitiveTypeId::UNSIGNED_INTEGER, 2, 12, 4, "VEC2_UINT12"},
        {DataTypeId::UNDEFINED, PrimitiveTypeId::UNDEFINED, 0, 0, 0, "UNDEFINED"},
        {{PrimitiveTypeId::UNDEFINED, 1, 8}, PrimitiveTypeId::UNDEFINED, 1, 8, 1, "DataType(0x108)"},
        {{PrimitiveTypeId::UNSIGNED_INTEGER, 0, 8}, PrimitiveTypeId::UNSIGNED_INTEGER, 0, 8, 0, "DataType(0x10008)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.primitiveType(), c.primitive) << c.text;
        EXPECT_EQ(c.type.elementCount(), c.count) << c.text;
        EXPECT_EQ(c.type.bitDepth(), c.depth) << c.text;
        EXPECT_EQ(c.type.byteCount(), c.bytes) << c.text;
        EXPECT_EQ(c.type.toString(), c.text);
    }
    // A type built from its fields equals the named id with the same fields.
    EXPECT_EQ(zelmar::DataType(PrimitiveTypeId::UNSIGNED_INTEGER, 3, 8), zelmar::DataType(DataTypeId::VEC3_UINT8));
}

TEST(FlagSetTest, HasMeansEveryFlag)
{
    using zelmar::StreamAccessCapability;
    // has() is true only when every flag of the argument is set, so the empty set always passes. A
    // superset or a set with an extra WRITE flag fails.
    const zelmar::FlagSet<StreamAccessCapability> readSeek{StreamAccessCapability::READ, StreamAccessCapability::SEEK};
    EXPECT_EQ(readSeek.bits(), 5u);
    EXPECT_TRUE(readSeek.has(StreamAccessCapability::READ));
    EXPECT_TRUE(readSeek.has(readSeek));
    EXPECT_TRUE(readSeek.has({}));
    EXPECT_FALSE(zelmar::FlagSet<StreamAccessCapability>(StreamAccessCapability::READ).has(readSeek));
    EXPECT_FALSE(readSeek.has({StreamAccessCapability::READ, StreamAccessCapability::WRITE}));
}

// The converter takes shared pointers to const values, so each test input is wrapped here.
std::shared_ptr<const zelmar::VariantDataValue> value(zelmar::VariantDataValue v)
{
    return std::make_shared<const zelmar::VariantDataValue>(std::move(v));
}

// Integers within the int64 range, whole doubles and bools are accepted. -0.0 gives 0, and -2^63
// is exact as a double, so it maps to the int64 minimum.
TEST(ConverterTest, ToInt64Accepts)
{
    using zelmar::VariantDataValueConverter;
    const struct {
        zelmar::VariantDataValue input;
        std::int64_t expected;
    } cases[] = {
        {42, 42},
        {std::int64_t{-7}, -7},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
        {std::uint64_t{9223372036854775807u}, std::numeric_limits<std::int64_t>::max()},
        {75.0, 75},
        {-0.0, 0},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {true, 1},
        {false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VariantDataValueConverter::toInt64(value(c.input)), c.expected);
    }
}

TEST(ConverterTest, ToInt64Refuses)
{
    using zelmar::VariantDataValueConverter;
    // Refused inputs: null, an empty variant, a string even when it holds digits, a fraction, 2^63
    // as a double or as an unsigned value (one past the int64 maximum), NaN and infinity.
    const std::shared_ptr<const zelmar::VariantDataValue> cases[] = {
        nullptr,
        value({}),
        value("12"),
        value(2.5),
        value(9223372036854775808.0),
        value(std::nan("")),
        value(std::numeric_limits<double>::infinity()),
        value(std::uint64_t{9223372036854775808u}),
    };
    for (const auto& c : cases) {
        // Each case gets its own try block, so one accepted input is reported and the loop goes
        // on. Every refusal must carry a non-empty message.
        try {
            VariantDataValueConverter::toInt64(c);
            ADD_FAILURE() << "converted";
        } catch (const zelmar::Error& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

TEST(ConverterTest, ToDouble)
{
    using zelmar::VariantDataValueConverter;
    EXPECT_EQ(VariantDataValueConverter::toDouble(value(75.5)), 75.5);
    EXPECT_EQ(VariantDataValueConverter::toDouble(value(-3)), -3.0);
    EXPECT_EQ(VariantDataValueConverter::toDouble(value(std::uint64_t{80})), 80.0);
    EXPECT_EQ(VariantDataValueConverter::toDouble(value(true)), 1.0);
    EXPECT_TRUE(std::isnan(VariantDataValueConverter::toDouble(value(std::nan("")))));
    EXPECT_THROW(VariantDataValueConverter::toDouble(nullptr), zelmar::Error);
    EXPECT_THROW(VariantDataValueConverter::toDouble(value({})), zelmar::Error);
    EXPECT_THROW(VariantDataValueConverter::toDouble(value("1.5")), zelmar::Error);
}

TEST(ImagePropertiesTest, TypesAndDefaults)
{
    using zelmar::ImageDimension;
    EXPECT_EQ(zelmar::ImageType(zelmar::ImageTypeId::IMAGE), (zelmar::ImageType{ImageDimension::X, ImageDimension::Y}));
    const zelmar::ImageType multi(zelmar::ImageTypeId::MULTICHANNEL_IMAGE);
    EXPECT_EQ(multi.dimensionCount(), 3u);
    EXPECT_TRUE(multi.has(ImageDimension::CHANNEL));
    EXPECT_FALSE(zelmar::ImageType(zelmar::ImageTypeId::VOLUME).has(ImageDimension::CHANNEL));
    EXPECT_TRUE(zelmar::ImageType(zelmar::ImageTypeId::SEQUENCE).has(ImageDimension::TIME));

    // The bit depth comes from the data type, 16 here. Interpretation stays undefined and alpha
    // stays off. The axes stay a plain X/Y image even though the type has three elements.
    const auto properties = zelmar::ImageProperties::fromDataType(zelmar::DataTypeId::VEC3_UINT16);
    EXPECT_EQ(properties->imageInfo().bitDepth(), 16u);
    EXPECT_EQ(properties->imageInfo().interpretation(), zelmar::ImageInterpretation::UNDEFINED);
    EXPECT_FALSE(properties->imageInfo().hasAlpha());
    EXPECT_EQ(properties->imageInfo().axesInterpretation(), zelmar::ImageType(zelmar::ImageTypeId::IMAGE));
}

TEST(MetadataTest, ChildrenKeepOrderAndRefuseBadIndex)
{
    auto root = zelmar::MetadataNodeFactory::create("root", nullptr);
    root->addChild(zelmar::MetadataNodeFactory::create("ICCP", nullptr));
    root->addChild(zelmar::MetadataNodeFactory::create("EXIF", std::make_shared<zelmar::VariantDataValue>(3)));
    // ASSERT stops the test here, so child(0) and child(1) are never read when the count is wrong.
    ASSERT_EQ(root->childCount(), 2u);
    EXPECT_EQ(root->child(0)->name(), "ICCP");
    EXPECT_EQ(root->child(1)->name(), "EXIF");
    EXPECT_EQ(root->child(0)->value(), nullptr);
    // With two children, index 2 is past the end and raises Error rather than returning null.
    EXPECT_THROW(root->child(2), zelmar::Error);
    // A null child is refused with InvalidArgument, while a null value on a child is allowed, as
    // ICCP shows.
    EXPECT_THROW(root->addChild(nullptr), zelmar::InvalidArgument);
}

} // namespace
