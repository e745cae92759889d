/*
 * Tests the JPEG extractor against libjpeg's own decode of the same bytes. Each picture is opened
 * from a memory stream, from one limited to a read size of 1, from random access memory, and from
 * a file, and then read whole, by regions and by pixels. Further tests cover the description and
 * origin of views, and refusals of bad formats, accessors, regions and changed streams. Others
 * check that stream exceptions pass through, that damaged bytes only ever give libjpeg's pixels or
 * a zelmar-family error, and that pictures needing too much memory or too many scans are refused.
 */
#include <array>
#include <optional>

#include <gtest/gtest.h>

#include <zelmar/Access.h>
#include <zelmar/Error.h>
#include <zelmar/Region.h>
#include <zelmar/View.h>

#include "JpegTestSupport.h"

using namespace jpegtest;

namespace {

// One named encoded picture; the name appears in the test case name.
struct ReaderFixture {
    std::string name;
    Bytes jpeg;
};

// The cast rounds down. Example: 1000 bytes at 0.6 keeps 600.
Bytes truncated(Bytes jpeg, double fraction)
{
    jpeg.resize(static_cast<std::size_t>(static_cast<double>(jpeg.size()) * fraction));
    return jpeg;
}

// A JPEG larger than the source buffer, so that decoding needs several fills.
Bytes largeNoisyRgb()
{
    return libjpegEncode(makeNoise(300 * 200 * 3, 7), 300, 200, 3, JCS_RGB, {false, 95, false});
}

// Built once and shared by all test cases. The sizes include 1-pixel-wide and 1-pixel-high
// pictures and an odd 37 x 23 to test rows and columns at the edges.
const std::vector<ReaderFixture>& readerFixtures()
{
    static const std::vector<ReaderFixture> fixtures = {
        {"Grey64x32", libjpegEncode(makePattern(64, 32, 1), 64, 32, 1, JCS_GRAYSCALE)},
        {"YCbCr37x23", libjpegEncode(makePattern(37, 23, 3), 37, 23, 3, JCS_RGB)},
        {"Rgb1x1", libjpegEncode(makePattern(1, 1, 3), 1, 1, 3, JCS_RGB)},
        {"Grey1x17", libjpegEncode(makePattern(1, 17, 1), 1, 17, 1, JCS_GRAYSCALE)},
        {"Rgb17x1", libjpegEncode(makePattern(17, 1, 3), 17, 1, 3, JCS_RGB)},
        {"Progressive45x30", libjpegEncode(makePattern(45, 30, 3), 45, 30, 3, JCS_RGB, {false, 80, true})},
        {"Noisy300x200", largeNoisyRgb()},
        // Ends inside the compressed data: libjpeg warns and still delivers every row.
        {"Truncated", truncated(libjpegEncode(makePattern(120, 90, 3), 120, 90, 3, JCS_RGB), 0.6)},
    };
    return fixtures;
}

// Each fixture is opened through each of these four kinds of accessor.
enum class Source { Accessor, OneBytePerRead, RandomAccess, File };

struct ReaderCase {
    ReaderFixture fixture;
    Source source;
};

std::string sourceName(Source source)
{
    switch (source) {
    case Source::Accessor: return "Accessor";
    case Source::OneBytePerRead: return "OneBytePerRead";
    case Source::RandomAccess: return "RandomAccess";
    case Source::File: return "File";
    }
    return "";
}

void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.fixture.name << " from " << sourceName(c.source);
}

// 8 fixtures by 4 sources give 32 parameterised cases.
std::vector<ReaderCase> readerCases()
{
    std::vector<ReaderCase> cases;
    for (const auto& fixture : readerFixtures()) {
        for (Source source : {Source::Accessor, Source::OneBytePerRead, Source::RandomAccess, Source::File}) {
            cases.push_back({fixture, source});
        }
    }
    return cases;
}

// Flags a view that is not an image view but still returns the null result, so that the caller's
// ASSERT stops the test.
std::shared_ptr<zelmar::ImageView> asImage(std::shared_ptr<zelmar::View> view)
{
    auto image = std::dynamic_pointer_cast<zelmar::ImageView>(view);
    EXPECT_TRUE(image);
    return image;
}

// A maxReadSize of 0 is the default; OneBytePerRead passes 1.
std::shared_ptr<zelmar::ImageView> openFromMemory(const Bytes& jpeg, std::uint64_t maxReadSize = 0)
{
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(jpeg);
    stream->setMaxReadSize(maxReadSize);
    return asImage(extractorPlugin().extractorFromAccessor(stream, "JPEG"));
}

zelmar::RegionX<std::uint64_t> region2(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h)
{
    return zelmar::RegionX<std::uint64_t>({x, y}, {w, h});
}

// Allocates exactly the region's bytes. Example: 3 bytes per pixel times 300 x 8 gives 7200.
Bytes readRegion(zelmar::ImageView& image, const zelmar::RegionX<std::uint64_t>& region)
{
    std::uint64_t count = image.dataType().byteCount();
    for (auto s : region.size()) {
        count *= s;
    }
    Bytes bytes(count);
    image.readRegion(region, bytes.data());
    return bytes;
}

Bytes readWhole(zelmar::ImageView& image)
{
    return readRegion(image, zelmar::RegionX<std::uint64_t>::createFullRegion(image.shape()));
}

class JpegReaderTest : public ::testing::TestWithParam<ReaderCase> {
protected:
    // The File case writes the fixture into a temporary file without an extension before opening
    // it.
    std::shared_ptr<zelmar::ImageView> open()
    {
        const ReaderCase& c = GetParam();
        switch (c.source) {
        case Source::Accessor: return openFromMemory(c.fixture.jpeg);
        case Source::OneBytePerRead: return openFromMemory(c.fixture.jpeg, 1);
        case Source::RandomAccess:
            return asImage(extractorPlugin().extractorFromAccessor(
                std::make_shared<zelmar::MemoryRandomAccess>(c.fixture.jpeg), "JPEG"));
        case Source::File:
            writeFile(m_file.path(), c.fixture.jpeg);
            return asImage(extractorPlugin().extractorFromFile(m_file.path()));
        }
        return nullptr;
    }

private:
    // No extension: the content alone decides.
    TempFile m_file{""};
};

} // namespace

// Every read, whole or region, gives libjpeg's own decode of the same bytes.
TEST_P(JpegReaderTest, DecodesLikeLibjpeg)
{
    // libjpeg's own decode is the expected result for shape, sample count and pixels.
    const Decoded reference = libjpegDecode(GetParam().fixture.jpeg);
    const auto image = open();
    ASSERT_TRUE(image);
    const std::uint64_t w = reference.width;
    const std::uint64_t h = reference.height;
    ASSERT_EQ(image->shape(), (zelmar::VectorX<std::uint64_t>{w, h}));
    ASSERT_EQ(image->dataType().byteCount(), static_cast<std::uint32_t>(reference.components));

    // The first read continues the decompression that opening started; the
    // second starts again from the first byte.
    EXPECT_EQ(readWhole(*image), reference.pixels);
    EXPECT_EQ(readWhole(*image), reference.pixels);

    // Each entry is x, y, width, height. For 37 x 23: middle rows 0,7 37x7; last row 0,22; partial
    // 9,5 18x11; last column 36,0 1x23; right part 18,22 19x1. The max(1, …) keeps 1 x 1 pictures
    // from giving empty regions.
    const std::vector<std::array<std::uint64_t, 4>> regions = {
        {0, h / 3, w, std::max<std::uint64_t>(1, h / 3)},                                  // full width, middle rows
        {0, h - 1, w, 1},                                                                  // full width, last row
        {0, 0, w, 1},                                                                      // full width, first row
        {w / 4, h / 4, std::max<std::uint64_t>(1, w / 2), std::max<std::uint64_t>(1, h / 2)}, // partial width
        {w - 1, 0, 1, h},                                                                  // last column
        {w / 2, h - 1, w - w / 2, 1},                                                      // right part of last row
    };
    for (const auto& r : regions) {
        SCOPED_TRACE(::testing::Message() << "region " << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]);
        EXPECT_EQ(readRegion(*image, region2(r[0], r[1], r[2], r[3])), crop(reference, r[0], r[1], r[2], r[3]));
    }
    // Corners, the centre and the bottom-left pixel, each read through read() and compared with a
    // 1 x 1 crop.
    for (const auto& p : std::vector<std::array<std::uint64_t, 2>>{{0, 0}, {w - 1, h - 1}, {w / 2, h / 2}, {0, h - 1}}) {
        Bytes pixel(reference.components);
        image->read({p[0], p[1]}, pixel.data());
        EXPECT_EQ(pixel, crop(reference, p[0], p[1], 1, 1)) << "pixel " << p[0] << "," << p[1];
    }
}

// Names read like "Grey64x32_File", from the fixture and source names.
INSTANTIATE_TEST_SUITE_P(Fixtures, JpegReaderTest, ::testing::ValuesIn(readerCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             return info.param.fixture.name + "_" + sourceName(info.param.source);
                         });

// A 1-component JPEG is described as UINT8 grey and a 3-component one as VEC3_UINT8 RGB. Both are
// read-only, 8-bit, without alpha or metadata.
TEST(JpegExtractorTest, DescribesGreyAndRgbImages)
{
    struct Case {
        Bytes jpeg;
        zelmar::DataTypeId type;
        zelmar::ImageInterpretation interpretation;
    };
    const std::vector<Case> cases = {
        {libjpegEncode(makePattern(64, 32, 1), 64, 32, 1, JCS_GRAYSCALE), zelmar::DataTypeId::UINT8,
         zelmar::ImageInterpretation::GRAYSCALE},
        {libjpegEncode(makePattern(64, 32, 3), 64, 32, 3, JCS_RGB), zelmar::DataTypeId::VEC3_UINT8,
         zelmar::ImageInterpretation::RGB},
    };
    for (const auto& c : cases) {
        const auto image = openFromMemory(c.jpeg);
        EXPECT_EQ(image->shape(), (zelmar::VectorX<std::uint64_t>{64, 32}));
        EXPECT_EQ(image->dataType().id(), c.type);
        EXPECT_TRUE(image->capabilities().has(zelmar::ImageCapability::READ));
        EXPECT_FALSE(image->capabilities().has(zelmar::ImageCapability::WRITE));
        const auto properties = image->properties();
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->imageInfo().bitDepth(), 8u);
        EXPECT_EQ(properties->imageInfo().interpretation(), c.interpretation);
        EXPECT_FALSE(properties->imageInfo().hasAlpha());
        EXPECT_EQ(properties->imageInfo().axesInterpretation(), zelmar::ImageType(zelmar::ImageTypeId::IMAGE));
        EXPECT_FALSE(image->metadata());
    }
}

// Opening from a file records a FILE origin; opening from an accessor records NONE. Each origin
// has a distinct uid.
TEST(JpegExtractorTest, RecordsItsOrigin)
{
    const Bytes jpeg = libjpegEncode(makePattern(8, 8, 3), 8, 8, 3, JCS_RGB);
    TempFile file(".jpg");
    writeFile(file.path(), jpeg);

    const auto fromFile = extractorPlugin().extractorFromFile(file.path());
    const auto fromAccessor = extractorPlugin().extractorFromAccessor(std::make_shared<zelmar::MemoryStreamAccess>(jpeg),
                                                                      "JPEG");
    for (const auto& [view, kind] : {std::pair{fromFile, zelmar::ViewOriginKind::FILE},
                                     std::pair{fromAccessor, zelmar::ViewOriginKind::NONE}}) {
        const auto origin = view->viewOrigin();
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->name(), "Tervanel Extractor");
        EXPECT_EQ(origin->originKind(), kind);
        EXPECT_EQ(origin->parentCount(), 0u);
        EXPECT_EQ(view->extension(zelmar::ViewOriginExtension::ID), origin);
    }
    // Two openings of the same bytes still get different origin uids.
    EXPECT_NE(fromFile->viewOrigin()->uid(), fromAccessor->viewOrigin()->uid());
}

// Each refused opening reports its own exception kind and message, and leaves the accessor's
// reference count as it was.
TEST(JpegExtractorTest, RefusesWhatItCannotOpen)
{
    const Bytes rgb = libjpegEncode(makePattern(16, 16, 3), 16, 16, 3, JCS_RGB);
    Bytes twelveBit = rgb;
    // Only the precision byte of the frame header is changed; the rest of the picture stays valid.
    twelveBit[framePrecisionOffset(twelveBit)] = 12;
    const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const Bytes cmyk = libjpegEncode(makePattern(16, 16, 4), 16, 16, 4, JCS_CMYK);

    struct Case {
        std::string name;
        std::shared_ptr<zelmar::DataAccess> accessor;
        std::string format;
        Outcome expected;
    };
    // Refusals are checked in order: format, accessor, capability, content, precision, colour
    // space.
    const std::vector<Case> cases = {
        {"lower-case format", std::make_shared<zelmar::MemoryStreamAccess>(rgb), "jpeg",
         {"zelmar::InvalidArgument", "Format jpeg not supported by the plugin Tervanel"}},
        // The format is checked before the accessor.
        {"format before accessor", nullptr, "JPG",
         {"zelmar::InvalidArgument", "Format JPG not supported by the plugin Tervanel"}},
        {"no accessor", nullptr, "JPEG", {"zelmar::InvalidArgument", "Invalid accessor"}},
        {"stream without seek",
         std::make_shared<zelmar::MemoryStreamAccess>(rgb,
                                                      zelmar::FlagSet<zelmar::StreamAccessCapability>{
                                                          zelmar::StreamAccessCapability::READ}),
         "JPEG",
         {"zelmar::InvalidArgument", "Accessor does not support the required capabilities"}},
        {"not a JPEG", std::make_shared<zelmar::MemoryStreamAccess>(png), "JPEG",
         {"zelmar::Error", "Not a JPEG file: starts with 0x89 0x50"}},
        // Only the fake end-of-image marker comes out of an empty stream.
        {"empty", std::make_shared<zelmar::MemoryStreamAccess>(Bytes{}), "JPEG",
         {"zelmar::Error", "Not a JPEG file: starts with 0xff 0xd9"}},
        {"header cut short", std::make_shared<zelmar::MemoryStreamAccess>(Bytes(rgb.begin(), rgb.begin() + 100)),
         "JPEG", {"zelmar::Error", "JPEG datastream contains no image"}},
        {"12-bit", std::make_shared<zelmar::MemoryStreamAccess>(twelveBit), "JPEG",
         {"quorvel::UnsupportedFormat", "Unsupported JPEG data precision 12"}},
        {"CMYK", std::make_shared<zelmar::MemoryStreamAccess>(cmyk), "JPEG",
         {"quorvel::DecodingError", "Not supported output colorspace."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the null accessor cases use_count is 0, so the check after the call stays
        // meaningful.
        const long references = c.accessor.use_count();
        EXPECT_EQ(outcomeOf([&] { extractorPlugin().extractorFromAccessor(c.accessor, c.format); }), c.expected);
        // Nothing of a refused extractor keeps the accessor.
        EXPECT_EQ(c.accessor.use_count(), references);
    }
}

// Only the content decides: a ".jpg" that is not JPEG is refused, a ".txt" that is JPEG opens. Two
// extractors of one file read independently.
TEST(JpegExtractorTest, OpensFilesByContent)
{
    TempFile pngNamedJpg(".jpg");
    writeFile(pngNamedJpg.path(), {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    EXPECT_EQ(outcomeOf([&] { extractorPlugin().extractorFromFile(pngNamedJpg.path()); }),
              (Outcome{"zelmar::Error", "Not a JPEG file: starts with 0x89 0x50"}));

    EXPECT_EQ(outcomeOf([&] { extractorPlugin().extractorFromFile("/nonexistent/quorvel.jpg"); }).kind,
              "zelmar::Error");

    // Two extractors of one file are independent.
    const Bytes jpeg = libjpegEncode(makePattern(20, 10, 3), 20, 10, 3, JCS_RGB);
    TempFile file(".txt");
    writeFile(file.path(), jpeg);
    auto first = asImage(extractorPlugin().extractorFromFile(file.path()));
    auto second = asImage(extractorPlugin().extractorFromFile(file.path()));
    EXPECT_EQ(readRegion(*first, region2(0, 0, 20, 5)), crop(libjpegDecode(jpeg), 0, 0, 20, 5));
    // Dropping the first extractor must not disturb the second one's reads of the same file.
    first.reset();
    EXPECT_EQ(readWhole(*second), libjpegDecode(jpeg).pixels);
}

// Out-of-range regions and pixels are refused before the destination is touched. Empty regions
// return at once, and every refusal leaves the extractor usable.
TEST(JpegExtractorTest, RefusesRegionsOutsideTheImage)
{
    const Bytes jpeg = libjpegEncode(makePattern(64, 32, 3), 64, 32, 3, JCS_RGB);
    const Decoded reference = libjpegDecode(jpeg);
    const auto image = openFromMemory(jpeg);

    const std::string outside = "Requested region is out of image.";
    struct Case {
        zelmar::RegionX<std::uint64_t> region;
        Outcome expected;
    };
    // Example: x = 2^64 - 1 with width 2 wraps x + w to 1 in 64 bits, yet it is still refused.
    // Zero width at x 65 is refused while zero width at x 64 reads nothing.
    const std::vector<Case> cases = {
        {region2(0, 0, 65, 32), {"zelmar::InvalidArgument", outside}},
        {region2(60, 0, 5, 1), {"zelmar::InvalidArgument", outside}},
        {region2(0, 30, 64, 3), {"zelmar::InvalidArgument", outside}},
        {region2(65, 0, 0, 1), {"zelmar::InvalidArgument", outside}},
        {region2(~0ull, 0, 2, 1), {"zelmar::InvalidArgument", outside}},
        // Fewer than two axes do not name a region of this image.
        {zelmar::RegionX<std::uint64_t>({0}, {1}), {"zelmar::InvalidArgument", outside}},
        {zelmar::RegionX<std::uint64_t>({}, {}), {"zelmar::InvalidArgument", outside}},
        {zelmar::RegionX<std::uint64_t>({0, 0, 0}, {1, 1, 1}),
         {"zelmar::InvalidArgument", "JpegExtractor only support region of dimension <= 2"}},
        // Nothing to decode: returns at once.
        {region2(3, 4, 0, 5), {"nothing", ""}},
        {region2(64, 0, 0, 1), {"nothing", ""}},
        {region2(64, 32, 0, 0), {"nothing", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        // Filled with 0xAB so that any write into the destination shows up in the comparison
        // below.
        Bytes destination(64 * 32 * 3, 0xAB);
        EXPECT_EQ(outcomeOf([&] { image->readRegion(c.region, destination.data()); }), c.expected);
        EXPECT_EQ(destination, Bytes(64 * 32 * 3, 0xAB));
        // Every refusal leaves the extractor usable.
        EXPECT_EQ(readRegion(*image, region2(5, 0, 3, 2)), crop(reference, 5, 0, 3, 2));
    }
    EXPECT_EQ(outcomeOf([&] {
                  std::uint8_t pixel[3];
                  image->read({64, 0}, pixel);
              }),
              (Outcome{"zelmar::InvalidArgument", outside}));
    EXPECT_EQ(readWhole(*image), reference.pixels);
}

// Reading the top 8 rows of the 300 x 200 picture must leave the stream before its midpoint; the
// last row is then read by a new decompression.
TEST(JpegExtractorTest, StopsDecodingAfterTheRegionsLastRow)
{
    const Bytes jpeg = largeNoisyRgb();
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(jpeg);
    const auto image = asImage(extractorPlugin().extractorFromAccessor(stream, "JPEG"));
    const Decoded reference = libjpegDecode(jpeg);
    EXPECT_EQ(readRegion(*image, region2(0, 0, 300, 8)), crop(reference, 0, 0, 300, 8));
    // The stream position shows how far decoding read: less than half of the compressed bytes.
    EXPECT_LT(stream->tell(), jpeg.size() / 2);
    EXPECT_EQ(readRegion(*image, region2(0, 199, 300, 1)), crop(reference, 0, 199, 300, 1));
}

// The stream's own exception reaches the host unchanged, wherever libjpeg
// asked for the bytes, and the extractor stays usable.
TEST(JpegExtractorTest, PassesOnTheStreamsExceptions)
{
    // Scripted failures in seek and read are placed at opening, inside the opening's
    // decompression, at the start of a later one and inside a partial-width read. Each one must
    // surface unchanged.
    const Bytes jpeg = largeNoisyRgb();
    const Decoded reference = libjpegDecode(jpeg);
    const Outcome failure{"StreamFailure", "read failed on purpose"};

    {
        auto stream = std::make_shared<ScriptedStream>(jpeg);
        stream->failSeek(true);
        EXPECT_EQ(outcomeOf([&] { extractorPlugin().extractorFromAccessor(stream, "JPEG"); }),
                  (Outcome{"StreamFailure", "seek failed on purpose"}));
        // A use_count of 1 shows that the failed extractor released its stream.
        EXPECT_EQ(stream.use_count(), 1);
    }
    {
        auto stream = std::make_shared<ScriptedStream>(jpeg);
        stream->failReadAfter(1);
        EXPECT_EQ(outcomeOf([&] { extractorPlugin().extractorFromAccessor(stream, "JPEG"); }), failure);
        EXPECT_EQ(stream.use_count(), 1);
    }

    auto stream = std::make_shared<ScriptedStream>(jpeg);
    // Reads of at most 256 bytes make libjpeg refill many times, so the failure after 20 reads
    // lands mid-decode.
    stream->setMaxReadSize(256);
    const auto image = asImage(extractorPlugin().extractorFromAccessor(stream, "JPEG"));
    // Inside jpeg_read_scanlines of the decompression that opening started.
    stream->failReadAfter(20);
    EXPECT_EQ(outcomeOf([&] { readWhole(*image); }), failure);
    EXPECT_EQ(readWhole(*image), reference.pixels);

    // Inside the start of a later decompression.
    stream->failSeek(true);
    EXPECT_EQ(outcomeOf([&] { readRegion(*image, region2(0, 0, 300, 1)); }),
              (Outcome{"StreamFailure", "seek failed on purpose"}));
    stream->failSeek(false);
    // Inside a partial-width read of a later decompression.
    stream->failReadAfter(40);
    EXPECT_EQ(outcomeOf([&] { readRegion(*image, region2(10, 0, 20, 200)); }), failure);
    // Not a half-used decompressor: the next read starts from the first byte.
    EXPECT_EQ(readRegion(*image, region2(10, 100, 20, 50)), crop(reference, 10, 100, 20, 50));
    EXPECT_EQ(readWhole(*image), reference.pixels);
}

// A fatal libjpeg error after start-up fails that read only.
TEST(JpegExtractorTest, ReportsFatalErrorsWhenFinishing)
{
    const Bytes good = libjpegEncode(makePattern(40, 24, 3), 40, 24, 3, JCS_RGB);
    const Decoded reference = libjpegDecode(good);
    // A second frame header after the image data: libjpeg meets it only when
    // it reads on to the end-of-image marker.
    const std::size_t sof = framePrecisionOffset(good) - 4;
    // The frame header's length field is big-endian in the two bytes after the marker; 2 is added
    // for the marker itself.
    const std::size_t sofLength = (good[sof + 2] << 8 | good[sof + 3]) + 2;
    Bytes damaged(good.begin(), good.begin() + endOfImageOffset(good));
    damaged.insert(damaged.end(), good.begin() + sof, good.begin() + sof + sofLength);
    damaged.insert(damaged.end(), {0xFF, 0xD9});

    // Both the default read size and 1-byte reads must report the same fatal error.
    for (std::uint64_t maxRead : {0ull, 1ull}) {
        const auto image = openFromMemory(damaged, maxRead);
        const Outcome outcome = outcomeOf([&] { readWhole(*image); });
        EXPECT_EQ(outcome.kind, "zelmar::Error");
        EXPECT_EQ(outcome.message, "Invalid JPEG file structure: two SOF markers");
        // Only the whole-image read finishes; the others abort before the damage.
        EXPECT_EQ(readRegion(*image, region2(0, 0, 40, 23)), crop(reference, 0, 0, 40, 23));
        EXPECT_EQ(readRegion(*image, region2(3, 5, 30, 19)), crop(reference, 3, 5, 30, 19));
        EXPECT_EQ(outcomeOf([&] { readWhole(*image); }), outcome);
    }
}

// Damaged bytes anywhere: every outcome is libjpeg's own pixels or an error of
// the zelmar family, never a crash, a hang or a foreign exception.
TEST(JpegExtractorTest, SurvivesDamagedBytes)
{
    // Every byte of a baseline and a progressive picture is replaced in turn by 0x00, 0xFF and its
    // complement, and each variant is opened and read.
    const Bytes good = libjpegEncode(makePattern(24, 16, 3), 24, 16, 3, JCS_RGB, {false, 75, false});
    const Bytes progressive = libjpegEncode(makePattern(24, 16, 3), 24, 16, 3, JCS_RGB, {false, 75, true});
    // libjpeg's warnings about the damage go to standard error: keep the log readable.
    ::testing::internal::CaptureStderr();
    for (const Bytes* original : {&good, &progressive}) {
        for (std::size_t position = 0; position < original->size(); ++position) {
            // Three damaged copies per byte position.
            for (std::uint8_t replacement : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t(~(*original)[position])}) {
                Bytes damaged = *original;
                damaged[position] = replacement;
                SCOPED_TRACE(::testing::Message() << "byte " << position << " := " << int(replacement));
                // Empty when libjpeg itself throws on the damaged bytes. Then only the kind of
                // outcome is checked, not the pixels.
                std::optional<Decoded> reference;
                try {
                    reference = libjpegDecode(damaged);
                } catch (const std::runtime_error&) {
                }
                const Outcome outcome = outcomeOf([&] {
                    const auto image = openFromMemory(damaged);
                    const Bytes whole = readWhole(*image);
                    const auto& shape = image->shape();
                    readRegion(*image, region2(shape[0] / 3, shape[1] / 2, shape[0] - shape[0] / 3, shape[1] / 2));
                    if (reference) {
                        EXPECT_EQ(whole, reference->pixels);
                    }
                });
                // rfind with position 0 tests for a prefix: no kind may start with "other", and
                // the stream's own failure type must not appear.
                EXPECT_EQ(outcome.kind.rfind("other", 0), std::string::npos) << outcome.kind;
                EXPECT_NE(outcome.kind, "StreamFailure");
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
}

namespace {

// The frame header's size rewritten; the scans stay those of the small picture.
Bytes claimingSize(Bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    // Height is written to the two bytes after the precision byte and width to the next two, each
    // big-endian. Example: 65000 is written as 0xFD then 0xE8.
    const std::size_t precision = framePrecisionOffset(jpeg);
    jpeg[precision + 1] = static_cast<std::uint8_t>(height >> 8);
    jpeg[precision + 2] = static_cast<std::uint8_t>(height & 0xFF);
    jpeg[precision + 3] = static_cast<std::uint8_t>(width >> 8);
    jpeg[precision + 4] = static_cast<std::uint8_t>(width & 0xFF);
    return jpeg;
}

// Markers are never stuffed: every 0xFF 0xDA starts a scan.
std::size_t scanCount(const Bytes& jpeg)
{
    std::size_t count = 0;
    // Counts every adjacent pair of bytes, including the pair formed by the last two.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        count += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    }
    return count;
}

// `count` more scans before the end-of-image marker, each a DC-first scan of
// every component that carries no data: libjpeg accepts them one after another.
Bytes withEmptyScans(const Bytes& jpeg, std::size_t count)
{
    const std::size_t precision = framePrecisionOffset(jpeg);
    const std::uint8_t components = jpeg[precision + 5];
    // The length field counts itself, the component count, two bytes per component and three
    // closing bytes. Example: 3 components give 6 + 6 = 12.
    Bytes scan = {0xFF, 0xDA, 0, static_cast<std::uint8_t>(6 + 2 * components), components};
    for (std::uint8_t c = 0; c < components; ++c) {
        scan.push_back(jpeg[precision + 6 + 3 * c]);
        scan.push_back(0x00);
    }
    scan.insert(scan.end(), {0, 0, 0});
    // The new scans go before the end-of-image marker, and the marker and anything after it are
    // kept.
    const std::size_t end = endOfImageOffset(jpeg);
    Bytes result(jpeg.begin(), jpeg.begin() + end);
    for (std::size_t i = 0; i < count; ++i) {
        result.insert(result.end(), scan.begin(), scan.end());
    }
    result.insert(result.end(), jpeg.begin() + end, jpeg.end());
    return result;
}

} // namespace

// Every read parses the header again: a stream rewritten since opening is
// refused before a byte reaches the destination, and a read after the old
// content came back works.
TEST(JpegExtractorTest, RefusesAStreamThatChangedSinceOpening)
{
    // Starts from a 64 x 32 grey file, then overwrites the same path with other pictures while the
    // extractor stays open.
    const Bytes grey = libjpegEncode(makePattern(64, 32, 1), 64, 32, 1, JCS_GRAYSCALE);
    const Decoded reference = libjpegDecode(grey);
    TempFile file(".jpg");
    writeFile(file.path(), grey);
    const auto image = asImage(extractorPlugin().extractorFromFile(file.path()));
    EXPECT_EQ(readWhole(*image), reference.pixels);

    // Each refusal message names the new header and then this original one.
    const std::string was = ", was 64 x 32 grey 8-bit";
    struct Case {
        std::string name;
        Bytes jpeg;
        std::string now;
    };
    const std::vector<Case> cases = {
        {"bigger RGB", libjpegEncode(makePattern(512, 384, 3), 512, 384, 3, JCS_RGB), "512 x 384 RGB 8-bit"},
        {"smaller", libjpegEncode(makePattern(32, 16, 1), 32, 16, 1, JCS_GRAYSCALE), "32 x 16 grey 8-bit"},
        {"taller", libjpegEncode(makePattern(64, 40, 1), 64, 40, 1, JCS_GRAYSCALE), "64 x 40 grey 8-bit"},
        {"same size RGB", libjpegEncode(makePattern(64, 32, 3), 64, 32, 3, JCS_RGB), "64 x 32 RGB 8-bit"},
        {"same size CMYK", libjpegEncode(makePattern(64, 32, 4), 64, 32, 4, JCS_CMYK), "64 x 32 CMYK 8-bit"},
    };
    const std::vector<zelmar::RegionX<std::uint64_t>> regions = {
        region2(0, 0, 64, 32), region2(0, 0, 64, 2), region2(0, 0, 4, 1), region2(60, 31, 4, 1)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file.path(), c.jpeg);
        for (const auto& region : regions) {
            SCOPED_TRACE(::testing::Message() << "region of " << region.size()[0] << " x " << region.size()[1]);
            // Room for a whole row of the bigger picture past the region.
            Bytes destination(region.size()[0] * region.size()[1] + 2048, 0xAB);
            // Grey is 1 byte per pixel, so width times height is the region's byte count, and the
            // 2048 extra bytes must also stay 0xAB.
            EXPECT_EQ(outcomeOf([&] { image->readRegion(region, destination.data()); }),
                      (Outcome{"zelmar::Error", "JPEG stream changed since it was opened: now " + c.now + was}));
            EXPECT_EQ(destination, Bytes(destination.size(), 0xAB));
        }
        // With the original bytes back, the same extractor reads correctly again.
        writeFile(file.path(), grey);
        EXPECT_EQ(readRegion(*image, region2(60, 31, 4, 1)), crop(reference, 60, 31, 4, 1));
    }
    EXPECT_EQ(readWhole(*image), reference.pixels);

    // Other pixels of the same shape are simply read.
    const Bytes other = libjpegEncode(makePattern(64, 32, 1, 5), 64, 32, 1, JCS_GRAYSCALE, {false, 75, true});
    writeFile(file.path(), other);
    EXPECT_EQ(readWhole(*image), libjpegDecode(other).pixels);
}

// Opening and every read stop a picture that would make libjpeg hold too much
// memory or go through too many scans, before it does.
TEST(JpegExtractorTest, RefusesDecompressionBombs)
{
    const Bytes progressive = libjpegEncode(makePattern(16, 16, 3), 16, 16, 3, JCS_RGB, {false, 75, true});
    const Bytes baseline = libjpegEncode(makePattern(16, 16, 3), 16, 16, 3, JCS_RGB);
    const Outcome tooMuchMemory{"zelmar::Error", "JPEG needs more than 2048 MiB to decode"};
    constexpr std::size_t maxScans = 100;
    const Outcome tooManyScans{"zelmar::Error", "JPEG has more than 100 scans"};
    // The count must exceed 1 so that the scans added below bring the total to exactly 100 or 101.
    const std::size_t scans = scanCount(progressive);
    ASSERT_GT(scans, 1u);

    // libjpeg warns of the missing data: keep the log readable.
    ::testing::internal::CaptureStderr();
    struct Case {
        std::string name;
        Bytes jpeg;
        Outcome expected;
    };
    // Example: with 10 scans in the picture, 91 empty scans make 101, one over the limit; the
    // mostScans case below adds 90 to reach exactly 100.
    const std::vector<Case> refused = {
        {"progressive claiming 65000 x 65000", claimingSize(progressive, 65000, 65000), tooMuchMemory},
        {"progressive claiming 20000 x 20000 in 4:4:4",
         claimingSize(libjpegEncode(makePattern(16, 16, 3), 16, 16, 3, JCS_RGB, {false, 75, true, true}), 20000,
                      20000),
         tooMuchMemory},
        {"one scan too many", withEmptyScans(progressive, maxScans + 1 - scans), tooManyScans},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf([&] { openFromMemory(c.jpeg); }), c.expected);
    }

    // As many scans as allowed, a baseline header that claims a huge picture:
    // both open as they did.
    const Bytes mostScans = withEmptyScans(progressive, maxScans - scans);
    // Exactly the maximum number of scans still decodes like libjpeg.
    EXPECT_EQ(readWhole(*openFromMemory(mostScans)), libjpegDecode(mostScans).pixels);
    // Opening a baseline picture with a 65000 x 65000 header is allowed and reports the claimed
    // shape.
    EXPECT_EQ(openFromMemory(claimingSize(baseline, 65000, 65000))->shape(),
              (zelmar::VectorX<std::uint64_t>{65000, 65000}));

    // Every read starts libjpeg again under the same limits.
    TempFile file(".jpg");
    writeFile(file.path(), progressive);
    const auto image = asImage(extractorPlugin().extractorFromFile(file.path()));
    const Bytes pixels = libjpegDecode(progressive).pixels;
    // Not the decompression that opening started.
    EXPECT_EQ(readWhole(*image), pixels);
    // Each bomb written over the open file must be refused on read without touching the
    // destination; then the original bytes must read again.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name + ", read");
        writeFile(file.path(), c.jpeg);
        Bytes destination(16 * 16 * 3, 0xAB);
        EXPECT_EQ(outcomeOf([&] { image->readRegion(region2(0, 0, 16, 16), destination.data()); }), c.expected);
        EXPECT_EQ(destination, Bytes(destination.size(), 0xAB));
        writeFile(file.path(), progressive);
        EXPECT_EQ(readWhole(*image), pixels);
    }
    ::testing::internal::GetCapturedStderr();
}

// A big progressive 4:4:4 picture holds all its coefficients while it is
// decoded, well within the memory allowed.
TEST(JpegExtractorTest, OpensLargeProgressivePictures)
{
    const unsigned width = 2048;
    const unsigned height = 1536;
    // Smooth gradients: a small file that is quick to make.
    Bytes pixels(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Samples are interleaved RGB, so i / 3 is the pixel index. The red, green and blue
        // channels follow x / 8, y / 6 and (x + y) / 14.
        const std::size_t x = i / 3 % width;
        const std::size_t y = i / 3 / width;
        pixels[i] = static_cast<std::uint8_t>(i % 3 == 0 ? x / 8 : i % 3 == 1 ? y / 6 : (x + y) / 14);
    }
    const Bytes jpeg = libjpegEncode(pixels, width, height, 3, JCS_RGB, {false, 90, true, true});
    const Decoded reference = libjpegDecode(jpeg);
    const auto image = openFromMemory(jpeg);
    // Only the last two rows are compared, which still needs the whole progressive picture to be
    // decoded.
    EXPECT_EQ(readRegion(*image, region2(0, height - 2, width, 2)), crop(reference, 0, height - 2, width, 2));
}
