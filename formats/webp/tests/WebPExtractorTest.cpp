/*
 * Exercises the WebP extractor plugin by building WebP files in memory with the support helpers,
 * opening them through the extractor from memory streams, a controllable TestStream, random-access
 * accessors or file paths, and comparing what it decodes with libwebp's own decode of the same
 * bytes, cropped to each region. The parameterized WebPReader suite runs every check on each of
 * four bitstream kinds, once with a stream that hands over everything at once and once with one
 * byte per read. The remaining tests cover plugin identity and exported symbols, truncated,
 * damaged and foreign input, metadata chunk nodes, accessor and path refusals, streams rewritten
 * after opening, how far past the RIFF chunk the extractor reads, and allocation failure under an
 * address-space limit.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "Errors.h"
#include "WebPTestSupport.h"

using namespace webptest;

namespace {

// Wraps the bytes in a memory stream capped at maxReadSize bytes per read and asks the extractor
// for the WEBP format; the cast yields null if the extractor is not an ImageView, which is why
// callers assert on the result before using it.
std::shared_ptr<zelmar::ImageView> open(const Bytes& file, std::uint64_t maxReadSize = 0)
{
    return std::dynamic_pointer_cast<zelmar::ImageView>(
        extractorPlugin().extractorFromAccessor(memoryStream(file, maxReadSize), "WEBP"));
}

// Collects the names of the metadata root's direct children in their stored order, so tests can
// compare against lists such as ICCP, EXIF, XMP; a root without children gives an empty vector.
std::vector<std::string> childNames(const zelmar::ImageView& view)
{
    std::vector<std::string> names;
    const auto root = view.metadata();
    for (std::size_t i = 0; i < root->childCount(); ++i) {
        names.push_back(root->child(i)->name());
    }
    return names;
}

// These are the exact texts the extractor's errors must carry, since throwsWith compares the
// message as well as the type.
const char* const kDecodingError = "Error occured during WEBP decoding";
const char* const kHeaderError = "Problem occured during retrieving image informations";

// A stream over bytes that the test may replace at any time, followed by zeros
// up to a size of its own (a sparse file without the memory); it counts what it
// is asked for and what it hands out.
class TestStream : public zelmar::StreamAccess {
public:
    // Construction goes through replace, so the logical size rule is the same whether the bytes
    // are set at creation or later; the position starts at 0.
    explicit TestStream(Bytes bytes, std::uint64_t size = 0) { replace(std::move(bytes), size); }

    // Swaps the content in place without moving the position, which lets a test rewrite the stream
    // under a view that is already open.
    void replace(Bytes bytes, std::uint64_t size = 0)
    {
        m_bytes = std::move(bytes);
        // The logical size is never smaller than the stored bytes: a size of 0 means exactly the
        // bytes, while 100 bytes with a size of 64 MiB read as those bytes followed by zeros.
        m_size = std::max<std::uint64_t>(size, m_bytes.size());
    }

    // Only READ and SEEK are offered, so the extractor gets a seekable, read-only stream.
    zelmar::FlagSet<zelmar::StreamAccessCapability> capabilities() const override
    {
        return {zelmar::StreamAccessCapability::READ, zelmar::StreamAccessCapability::SEEK};
    }
    bool eof() const override { return m_eof; }
    std::uint64_t read(std::uint64_t size, void* destination) override
    {
        // Records the largest size ever asked for, even when the request runs past the end, so
        // tests can bound how much the extractor requests in one call.
        largestRequest = std::max(largestRequest, size);
        // The inner min keeps the subtraction from wrapping when a seek has moved past the logical
        // end; for a size of 10 at position 8, a request of 5 gives a count of 2, and at position
        // 12 it gives 0.
        const std::uint64_t count = std::min(size, m_size - std::min(m_position, m_size));
        auto* out = static_cast<std::uint8_t*>(destination);
        // Splits the count into a part copied from the stored bytes and a zero-filled rest: with
        // 100 stored bytes, a logical size of 1000, position 90 and a request of 20, stored is 10
        // and 10 zeros follow.
        const std::uint64_t stored = m_position < m_bytes.size() ? std::min(count, m_bytes.size() - m_position) : 0;
        if (stored > 0) {
            std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position), stored, out);
        }
        std::fill_n(out + stored, count - stored, 0);
        m_position += count;
        // End of stream is reported only after a short read, and cleared again by any seek.
        m_eof = count < size;
        // Counts bytes handed out, zeros included, so tests can bound the total the extractor
        // pulls through the stream.
        delivered += count;
        return count;
    }
    // Writing is refused with a zelmar error, matching the capabilities that leave WRITE out.
    std::uint64_t write(std::uint64_t, const void*) override { throw zelmar::Error("Stream is not writable"); }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::int64_t offset, zelmar::SeekOrigin origin) override
    {
        // A seek from END counts from the logical size, not from the stored bytes, so the zero
        // tail behaves like part of the file.
        m_position = static_cast<std::uint64_t>(offset) + (origin == zelmar::SeekOrigin::END ? m_size : 0);
        m_eof = false;
    }

    // Both counters are public so a test can read them and reset them between opening and reading.
    std::uint64_t largestRequest = 0;
    std::uint64_t delivered = 0;

private:
    Bytes m_bytes;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    bool m_eof = false;
};

// Unlike open, no read cap is passed here; the TestStream alone decides what each read returns.
std::shared_ptr<zelmar::ImageView> openStream(const std::shared_ptr<TestStream>& stream)
{
    return std::dynamic_pointer_cast<zelmar::ImageView>(extractorPlugin().extractorFromAccessor(stream, "WEBP"));
}

// The size field of the chunk whose header starts at `offset`.
std::uint32_t chunkSize(const Bytes& file, std::size_t offset = 0)
{
    // Reads the four little-endian bytes after the 4-byte chunk tag; the last byte is widened
    // before its 24-bit shift so the result is built in unsigned arithmetic, and bytes 0x10, 0, 0,
    // 0 give 16.
    const std::uint8_t* field = &file[offset + 4];
    return field[0] | field[1] << 8 | field[2] << 16 | static_cast<std::uint32_t>(field[3]) << 24;
}

// Writes the size little-endian in the same place chunkSize reads it; offset 0 addresses the RIFF
// header and offset 12 the first chunk after the "WEBP" tag.
void setChunkSize(Bytes& file, std::size_t offset, std::uint32_t size)
{
    for (int i = 0; i < 4; ++i) {
        file[offset + 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
}

} // namespace

// The extractor and writer objects must report the same interface version, name, version, format
// list and extension map, and name() must return the same stored string on every call.
TEST(WebPPlugin, IdentityOfBothObjects)
{
    const harnix::Plugin* objects[] = {&extractorPlugin(), &writerPlugin()};
    for (const harnix::Plugin* object : objects) {
        EXPECT_EQ(object->interfaceVersion(), 6);
        EXPECT_EQ(object->name(), "Pellomar");
        EXPECT_EQ(&object->name(), &object->name());
        EXPECT_EQ(object->version(), "1.3.1");
        EXPECT_EQ(object->formats(), std::list<std::string>{"WEBP"});
        EXPECT_EQ(object->extensions(), (std::map<std::string, std::string>{{"webp", "WEBP"}}));
    }
    // Each side keeps its own copy of the identity.
    EXPECT_NE(&extractorPlugin().name(), &writerPlugin().name());
}

// The plugin library must export exactly these two dynamic symbols, each with the symbol kind 'B',
// and nothing else.
TEST(WebPPlugin, ExportsExactlyTheTwoPluginObjects)
{
    EXPECT_EQ(quorvel::testing::dynamicSymbols(QUORVEL_WEBP_PLUGIN),
              (std::map<std::string, char>{{"g_extractorPlugin", 'B'}, {"g_writerPlugin", 'B'}}));
}

// One fixture per kind of bitstream; every reader case runs on a stream that
// gives everything at once and on one that gives a byte per read.
struct ReaderCase {
    // Used as the test instance name and, through PrintTo, in failure output.
    const char* name;
    // Selects four channels (RGBA) instead of three, which sets the expected data type and bytes
    // per pixel.
    bool alpha;
    bool lossless;
    // Every fixture uses odd or uneven sizes, so edge regions and odd origins actually occur.
    int width;
    int height;
};

// Lets gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter pairs a bitstream fixture with the stream's read cap, 0 for whole reads and 1 for
// one byte per read.
class WebPReader : public ::testing::TestWithParam<std::tuple<ReaderCase, std::uint64_t>> {
protected:
    ReaderCase fixture() const { return std::get<0>(GetParam()); }
    std::uint64_t maxRead() const { return std::get<1>(GetParam()); }
};

TEST_P(WebPReader, DecodesLikeLibwebpForTheImageAndEveryRegion)
{
    const ReaderCase c = fixture();
    // The image is encoded fresh for each run, so the reference below always comes from exactly
    // these bytes.
    const Bytes file = encodePattern(c.width, c.height, c.alpha, c.lossless);
    const auto view = open(file, maxRead());
    ASSERT_TRUE(view);
    // bpp is the byte count per pixel in the decoded output: 4 with alpha, 3 without.
    const std::uint64_t w = c.width, h = c.height, bpp = c.alpha ? 4 : 3;

    EXPECT_EQ(view->shape(), Shape({w, h}));
    EXPECT_EQ(view->dataType(), c.alpha ? zelmar::DataTypeId::VEC4_UINT8 : zelmar::DataTypeId::VEC3_UINT8);
    EXPECT_TRUE(view->capabilities().has(zelmar::ImageCapability::READ));
    const auto& info = view->properties()->imageInfo();
    EXPECT_EQ(info.interpretation(), zelmar::ImageInterpretation::RGB);
    EXPECT_EQ(info.hasAlpha(), c.alpha);
    EXPECT_EQ(info.axesInterpretation(), zelmar::ImageType(zelmar::ImageTypeId::IMAGE));
    EXPECT_EQ(view->metadata()->name(), "root");
    EXPECT_EQ(view->metadata()->childCount(), 0u);
    const auto origin = view->viewOrigin();
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->name(), "Pellomar Extractor");
    EXPECT_EQ(origin->originKind(), zelmar::ViewOriginKind::NONE);

    // The reference is libwebp's full decode of the same file; every later expectation is a crop
    // of it.
    const Bytes reference = libwebpDecode(file, c.alpha);
    ASSERT_EQ(reference.size(), w * h * bpp);
    const Region full = Region::createFullRegion({w, h});
    EXPECT_EQ(readAll(*view, full), reference);
    // A second full read must give the same pixels, so reading leaves the view in a state that can
    // read again.
    EXPECT_EQ(readAll(*view, full), reference) << "a second read";

    // The regions mix even and odd origins, single pixels, full rows and columns at each edge, the
    // bottom-right corner and interior windows that stop short of the edges.
    const Region regions[] = {
        Region({1, 0}, {2, 2}),         Region({2, 3}, {1, 1}),         Region({3, 5}, {1, 1}),
        Region({1, 1}, {w - 1, h - 1}), Region({0, 0}, {w, 1}),         Region({0, h - 1}, {w, 1}),
        Region({w - 1, 0}, {1, h}),     Region({w - 1, h - 1}, {1, 1}), Region({4, 6}, {w - 9, h - 7}),
        Region({5, 7}, {w - 9, h - 8}), Region({2, 0}, {w - 2, h}),
    };
    for (const Region& region : regions) {
        SCOPED_TRACE(::testing::Message() << "region " << region.origin()[0] << "," << region.origin()[1] << " size "
                                          << region.size()[0] << "x" << region.size()[1]);
        // The helper crop cuts the region out of the reference, so the extractor's output is
        // compared with the whole-image decode whatever libwebp's own cropping does.
        const Bytes expected = crop(reference, w, bpp, region);
        EXPECT_EQ(readAll(*view, region), expected);
        // libwebp crops exactly where the origin is even, and lossless bitstreams at any origin.
        if (c.lossless || (region.origin()[0] % 2 == 0 && region.origin()[1] % 2 == 0)) {
            // Where libwebp's own crop is exact, its direct crop of the file must also equal the
            // cropped reference, which checks the crop helper against libwebp.
            EXPECT_EQ(libwebpDecode(file, c.alpha, &region), expected);
        }
    }

    // Single pixels are read through read() rather than readRegion, including the first pixel, an
    // interior one, the last one and one in the second row near the right edge.
    for (const Shape& index : {Shape({0, 0}), Shape({3, 5}), Shape({w - 1, h - 1}), Shape({w - 2, 1})}) {
        Bytes pixel(bpp);
        view->read(index, pixel.data());
        EXPECT_EQ(pixel, crop(reference, w, bpp, Region(index, {1, 1})));
    }
}

TEST_P(WebPReader, TruncatedStreamFailsEveryReadItCannotComplete)
{
    const ReaderCase c = fixture();
    const Bytes whole = encodePattern(c.width, c.height, c.alpha, c.lossless);
    const Bytes reference = libwebpDecode(whole, c.alpha);
    Bytes file = whole;
    // Keeping only the first two thirds removes the end of the image data, so every region
    // reaching the last row cannot be decoded.
    file.resize(file.size() * 2 / 3);
    const auto view = open(file, maxRead());
    const std::uint64_t bpp = c.alpha ? 4 : 3;
    const Region full = Region::createFullRegion(view->shape());
    // All three regions extend to the bottom row, which lies in the missing bytes, so each must
    // fail with the decoding error.
    for (const Region& region : {full, Region({0, 2}, {c.width - 1u, c.height - 2u}), Region({1, 1}, {c.width - 1u, c.height - 1u})}) {
        Bytes destination(region.elementCount() * bpp);
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { view->readRegion(region, destination.data()); }, kDecodingError));
    }
    // A region that lies within the bytes present may complete, with the right pixels.
    for (const Region& region : {Region({0, 0}, {2, 2}), Region({1, 1}, {2, 2})}) {
        Bytes destination(region.elementCount() * bpp);
        // Either outcome is accepted here, but a region that does complete must hold exactly the
        // reference pixels, and a failure must carry the decoding message.
        try {
            view->readRegion(region, destination.data());
            EXPECT_EQ(destination, crop(reference, c.width, bpp, region));
        } catch (const zelmar::Error& error) {
            EXPECT_STREQ(error.what(), kDecodingError);
        }
    }
}

TEST_P(WebPReader, ShortAndForeignStreamsAreRefusedAtOpening)
{
    const ReaderCase c = fixture();
    const Bytes file = encodePattern(c.width, c.height, c.alpha, c.lossless);
    const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0,
                    0,    0,   1,   8,   2,    0,    0,    0,   0, 0, 0, 0,  0,   0,   0,   0,   0, 0, 0, 0, 0};
    // The cases are an empty stream, the first 10 and first 20 bytes of a valid file, the bytes
    // named png, and 4096 'x' bytes; each must be refused when the extractor is created, not on a
    // later read.
    const Bytes cases[] = {{}, Bytes(file.begin(), file.begin() + 10), Bytes(file.begin(), file.begin() + 20), png,
                           Bytes(4096, 'x')};
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { open(bytes, maxRead()); }, kHeaderError));
    }
}

// Four bitstream fixtures times two read caps give eight instances of each WebPReader test.
INSTANTIATE_TEST_SUITE_P(
    Bitstreams, WebPReader,
    ::testing::Combine(::testing::Values(ReaderCase{"LossyRgb", false, false, 37, 29},
                                         ReaderCase{"LossyRgba", true, false, 31, 22},
                                         ReaderCase{"LosslessRgb", false, true, 33, 17},
                                         ReaderCase{"LosslessRgba", true, true, 26, 35}),
                       ::testing::Values(0u, 1u)),
    [](const auto& info) {
        // Instances with a read cap of 1 get the suffix OneBytePerRead; those with 0 keep the bare
        // fixture name.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 1 ? "OneBytePerRead" : "");
    });

// A 64 by 256 image cut to three quarters of its bytes must fail the full read yet keep the rows
// it managed to decode in the destination.
TEST(WebPExtractor, RowsDecodedBeforeTheStreamEndsStay)
{
    for (bool lossless : {false, true}) {
        const int width = 64, height = 256;
        Bytes file = encodePattern(width, height, false, lossless);
        const Bytes reference = libwebpDecode(file, false);
        file.resize(file.size() * 3 / 4);
        const auto view = open(file);
        Bytes partial(width * height * 3, 0);
        EXPECT_TRUE(throwsWith<zelmar::Error>(
            [&] { view->readRegion(Region::createFullRegion(view->shape()), partial.data()); }, kDecodingError));
        // Only the first 16 rows, 16 × 64 × 3 = 3072 bytes, are checked; that is a small prefix
        // that three quarters of the stream must cover in both bitstream kinds.
        const std::size_t rows = 16 * width * 3;
        EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + rows, partial.begin())) << "lossless " << lossless;
        EXPECT_EQ(partial.back(), 0) << "nothing past what was decoded";
    }
}

TEST(WebPExtractor, BigImageAcrossSeveralChunks)
{
    // Larger than the 1 MiB read chunk, so the decode loop appends several times.
    const int width = 700, height = 600;
    // Pseudo-random pixels keep the lossless encoder from compressing well, which is what pushes
    // the file past 1 MiB, as the assertion below requires.
    Bytes pixels(width * height * 3);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : pixels) {
        // A linear congruential step whose top byte becomes the pixel byte; the fixed seed makes
        // the image the same on every run.
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const Bytes file = encode(pixels, width, height, false, true);
    ASSERT_GT(file.size(), 1024u * 1024u);
    // A read cap of 300000 bytes makes the stream deliver the large file in several pieces on top
    // of the extractor's own chunking.
    const auto view = open(file, 300000);
    // The file is lossless, so the decoded image must equal the generated pixels exactly, not just
    // match libwebp.
    EXPECT_EQ(readAll(*view, Region::createFullRegion(view->shape())), pixels);
    const Region region({301, 517}, {13, 81});
    EXPECT_EQ(readAll(*view, region), crop(pixels, width, 3, region));
}

TEST(WebPExtractor, MetadataNodesMarkTheChunksPresent)
{
    const Bytes image = encodePattern(9, 7, true, false);
    // icc is the size of the ICC profile chunk to add, 0 for none; children lists the metadata
    // nodes expected for that combination, in order.
    struct Case {
        std::size_t icc;
        bool exif;
        bool xmp;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {0, false, false, {}},
        {100, true, true, {"ICCP", "EXIF", "XMP"}},
        {0, true, false, {"EXIF"}},
        {0, false, true, {"XMP"}},
        {40, false, true, {"ICCP", "XMP"}},
    };
    for (const Case& c : cases) {
        // The nodes always appear in the order ICCP, EXIF, XMP for whichever chunks are present.
        const Bytes file = withChunks(image, c.icc, c.exif, c.xmp);
        for (std::uint64_t maxRead : {0u, 1u}) {
            const auto view = open(file, maxRead);
            EXPECT_EQ(childNames(*view), c.children) << "read size " << maxRead;
            // Adding metadata chunks must not change the decoded pixels.
            EXPECT_EQ(readAll(*view, Region::createFullRegion(view->shape())), libwebpDecode(file, true));
        }
    }
}

TEST(WebPExtractor, FlagsAndChunksMustAgree)
{
    // The VP8X flags byte follows "RIFF", the size, "WEBP", "VP8X" and the chunk size.
    const std::size_t flagsOffset = 20;
    // The starting file carries all three chunks with a 30-byte ICC profile, and the assertion
    // confirms the extended VP8X header at byte 12.
    const Bytes all = withChunks(encodePattern(9, 7, false, true), 30, true, true);
    ASSERT_EQ(std::string(all.begin() + 12, all.begin() + 16), "VP8X");

    // Clearing the EXIF flag while the EXIF chunk stays in the file hides its node: a chunk
    // without its flag is not reported.
    Bytes noExifFlag = all;
    noExifFlag[flagsOffset] &= static_cast<std::uint8_t>(~EXIF_FLAG);
    EXPECT_EQ(childNames(*open(noExifFlag)), (std::vector<std::string>{"ICCP", "XMP"}));

    // Setting the XMP flag on a file without an XMP chunk adds no node either, so a node appears
    // only when flag and chunk agree.
    Bytes xmpFlagOnly = withChunks(encodePattern(9, 7, false, true), 30, false, false);
    xmpFlagOnly[flagsOffset] |= XMP_FLAG;
    EXPECT_EQ(childNames(*open(xmpFlagOnly)), std::vector<std::string>{"ICCP"});
}

TEST(WebPExtractor, HeaderBeyondTheFirstMebibyteOpens)
{
    const Bytes image = encodePattern(11, 9, false, false);
    // An ICC chunk of 1.5 MiB pushes the image data past the first mebibyte of the file, and the
    // XMP chunk follows it.
    const Bytes file = withChunks(image, 1536 * 1024, false, true);
    // A read cap of 4096 makes the extractor reach the header through many short reads.
    for (std::uint64_t maxRead : {0u, 4096u}) {
        const auto view = open(file, maxRead);
        EXPECT_EQ(view->shape(), Shape({11, 9}));
        EXPECT_EQ(childNames(*view), (std::vector<std::string>{"ICCP", "XMP"}));
        const Region region({3, 1}, {5, 7});
        EXPECT_EQ(readAll(*view, region), crop(libwebpDecode(file, false), 11, 3, region));
    }
}

TEST(WebPExtractor, HeaderLongerThanTheReadBuffer)
{
    // A bare bitstream led by its alpha chunk: libwebp needs that whole chunk,
    // over a mebibyte of noise, before it sees the frame header.
    const int width = 1100, height = 1000;
    // Random RGBA bytes make the alpha plane incompressible enough that its chunk exceeds a
    // mebibyte.
    Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 777;
    for (std::uint8_t& byte : pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const Bytes file = encode(pixels, width, height, true, false, 10);
    ASSERT_EQ(std::string(file.begin() + 30, file.begin() + 34), "ALPH");
    // Dropping the first 30 bytes leaves a stream that begins directly with the ALPH chunk, with
    // no RIFF or VP8X header in front.
    const Bytes bare(file.begin() + 30, file.end());
    // chunkSize at offset 0 now reads the size of the ALPH chunk itself.
    ASSERT_GT(chunkSize(bare), 1024u * 1024u) << "the alpha chunk";
    // The reference is decoded from the complete file, and the bare bitstream must decode to the
    // same pixels.
    const Bytes reference = libwebpDecode(file, true);
    for (std::uint64_t maxRead : {0u, 4096u}) {
        const auto view = open(bare, maxRead);
        EXPECT_EQ(view->shape(), Shape({width, height}));
        EXPECT_EQ(readAll(*view, Region::createFullRegion(view->shape())), reference);
        const Region region({501, 333}, {17, 9});
        EXPECT_EQ(readAll(*view, region), crop(reference, width, 4, region));
    }
}

TEST(WebPExtractor, AnimationOpensWithItsCanvasAndRefusesReads)
{
    // The animated file still opens and reports its canvas as the shape, but every read of it
    // fails.
    const Bytes file = animation(13, 10);
    const auto view = open(file);
    EXPECT_EQ(view->shape(), Shape({13, 10}));
    Bytes destination(13 * 10 * 4);
    EXPECT_TRUE(throwsWith<zelmar::Error>(
        [&] { view->readRegion(Region::createFullRegion(view->shape()), destination.data()); }, kDecodingError));
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { view->read({1, 1}, destination.data()); }, kDecodingError));
}

TEST(WebPExtractor, RegionsOutsideTheImageLeaveTheDestinationAlone)
{
    const auto view = open(encodePattern(10, 8, false, true));
    // The refused regions overrun the width, the height, start inside but run one column past the
    // edge, start past the edge, have one dimension or three, and one has an origin so large that
    // origin plus size wraps around to 1.
    const Region refused[] = {Region({0, 0}, {11, 8}), Region({0, 1}, {10, 8}), Region({9, 0}, {2, 1}),
                              Region({10, 0}, {1, 1}), Region({0}, {1}),        Region({0, 0, 0}, {1, 1, 1}),
                              Region({~0ull, 0}, {2, 1})};
    for (const Region& region : refused) {
        // The destination is filled with 0xAB beforehand; finding it unchanged shows the bounds
        // check runs before any byte is written.
        Bytes destination(4096, 0xAB);
        EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>([&] { view->readRegion(region, destination.data()); },
                                                        "Required region out of image bounds"));
        EXPECT_EQ(destination, Bytes(4096, 0xAB));
    }
    Bytes pixel(3);
    // Single-pixel reads are bounds-checked too, both just past the right edge and with a
    // three-dimensional index.
    EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>([&] { view->read({10, 0}, pixel.data()); },
                                                    "Required region out of image bounds"));
    EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>([&] { view->read({1, 1, 0}, pixel.data()); },
                                                    "Required region out of image bounds"));
}

TEST(WebPExtractor, DamagedBytesNeverCrash)
{
    for (bool lossless : {false, true}) {
        const Bytes file = encodePattern(40, 30, true, lossless);
        // Starting at byte 12 keeps the RIFF header and "WEBP" tag intact, so damage lands in the
        // chunks; steps of 7 move the damaged window through the whole file.
        for (std::size_t offset = 12; offset < file.size(); offset += 7) {
            Bytes damaged = file;
            for (std::size_t i = offset; i < std::min(offset + 5, damaged.size()); ++i) {
                damaged[i] ^= 0x5A;
            }
            try {
                const auto view = open(damaged);
                // The buffer is sized from whatever shape and element size the damaged file
                // reports, so a changed header still gets a matching destination.
                Bytes destination(view->shape()[0] * view->shape()[1] * view->dataType().byteCount());
                view->readRegion(Region::createFullRegion(view->shape()), destination.data());
                // The buffer is then cut to a 2 by 2 region of the same element size for the
                // second read.
                destination.assign(2 * 2 * view->dataType().byteCount(), 0);
                view->readRegion(Region({1, 1}, {2, 2}), destination.data());
            } catch (const zelmar::Error&) {
                // Refusing damaged data is fine; crashing or overrunning is not.
            }
        }
    }
}

TEST(WebPExtractor, DamagedSignaturesAreRefused)
{
    Bytes riff = encodePattern(8, 8, false, true);
    // Bytes 8 to 11 hold the "WEBP" tag after "RIFF" and the size field.
    riff[8] = 'X'; // "WEBP" tag
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { open(riff); }, kHeaderError));
    Bytes vp8l = encodePattern(8, 8, false, true);
    ASSERT_EQ(std::string(vp8l.begin() + 12, vp8l.begin() + 16), "VP8L");
    // Byte 20 is the first payload byte of the VP8L chunk, just past its 8-byte chunk header at
    // byte 12.
    vp8l[20] = 0; // VP8L signature byte
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { open(vp8l); }, kHeaderError));
}

TEST(WebPExtractor, StreamThatNeverReportsItsEndStillStops)
{
    // read() gives 0 at the end but eof() stays false.
    class EndlessStream : public zelmar::MemoryStreamAccess {
    public:
        using zelmar::MemoryStreamAccess::MemoryStreamAccess;
        bool eof() const override { return false; }
    };
    Bytes file = encodePattern(20, 20, false, true);
    const auto view = std::dynamic_pointer_cast<zelmar::ImageView>(
        extractorPlugin().extractorFromAccessor(std::make_shared<EndlessStream>(file), "WEBP"));
    Bytes destination(20 * 20 * 3);
    // The whole file still decodes, so the read loop has to stop on a read that returns 0 bytes,
    // not on eof().
    view->readRegion(Region::createFullRegion(view->shape()), destination.data());
    EXPECT_EQ(destination, libwebpDecode(file, false));

    // With half the file gone the read must end with the decoding error rather than wait for more
    // data.
    file.resize(file.size() / 2);
    const auto truncated = std::dynamic_pointer_cast<zelmar::ImageView>(
        extractorPlugin().extractorFromAccessor(std::make_shared<EndlessStream>(file), "WEBP"));
    EXPECT_TRUE(throwsWith<zelmar::Error>(
        [&] { truncated->readRegion(Region::createFullRegion(truncated->shape()), destination.data()); },
        kDecodingError));
}

TEST(WebPExtractor, AccessorRefusalsInOrder)
{
    const Bytes file = encodePattern(6, 5, false, true);
    // The format name is tested before the accessor is looked at.
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { extractorPlugin().extractorFromAccessor(nullptr, "webp"); },
                                          "Unsupported format"));
    // A trailing space is enough to make the format name unsupported.
    EXPECT_TRUE(throwsWith<zelmar::Error>(
        [&] { extractorPlugin().extractorFromAccessor(memoryStream(file), "WEBP "); }, "Unsupported format"));
    EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>([&] { extractorPlugin().extractorFromAccessor(nullptr, "WEBP"); },
                                                    "Invalid accessor"));
    // A memory stream offering READ without SEEK lacks the capabilities the extractor requires.
    const auto readOnly = std::make_shared<zelmar::MemoryStreamAccess>(
        file, zelmar::FlagSet<zelmar::StreamAccessCapability>(zelmar::StreamAccessCapability::READ));
    EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>(
        [&] { extractorPlugin().extractorFromAccessor(readOnly, "WEBP"); },
        "Accessor does not support the required capabilities"));

    // A refused accessor is not kept.
    auto stream = memoryStream(Bytes(100, 'x'));
    // After the refusal the test holds the only reference to the stream, so the failed extractor
    // kept no copy of it.
    EXPECT_THROW(extractorPlugin().extractorFromAccessor(stream, "WEBP"), zelmar::Error);
    EXPECT_EQ(stream.use_count(), 1);
}

TEST(WebPExtractor, RandomAccessAccessorIsReadThroughAStream)
{
    const Bytes file = encodePattern(12, 7, true, true);
    // The accessor is a random-access memory object rather than a stream, and it still decodes,
    // here with alpha at an odd origin.
    const auto view = std::dynamic_pointer_cast<zelmar::ImageView>(
        extractorPlugin().extractorFromAccessor(std::make_shared<zelmar::MemoryRandomAccess>(file), "WEBP"));
    EXPECT_EQ(readAll(*view, Region({1, 3}, {9, 4})), crop(libwebpDecode(file, true), 12, 4, Region({1, 3}, {9, 4})));
}

TEST(WebPExtractor, StreamPositionedPastItsStart)
{
    const Bytes file = encodePattern(6, 5, false, true);
    // The header probe starts where the stream stands.
    auto positioned = memoryStream(file);
    // Starting at byte 4 the probe sees no RIFF tag, so opening fails with the header error.
    positioned->seek(4, zelmar::SeekOrigin::BEGIN);
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { extractorPlugin().extractorFromAccessor(positioned, "WEBP"); },
                                          kHeaderError));
    // A header found there, but the metadata read starts at byte 0.
    Bytes prefixed(16, 'j');
    prefixed.insert(prefixed.end(), file.begin(), file.end());
    auto afterJunk = memoryStream(prefixed);
    // With the stream at byte 16 the header probe succeeds, but metadata parsing from byte 0 meets
    // the junk and fails with a different message.
    afterJunk->seek(16, zelmar::SeekOrigin::BEGIN);
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { extractorPlugin().extractorFromAccessor(afterJunk, "WEBP"); },
                                          "Error during parsing"));
}

TEST(WebPExtractor, OpeningFromAPath)
{
    // TempDir supplies a scratch directory; every path in this test lies inside it.
    TempDir dir;
    const Bytes file = encodePattern(7, 6, true, false);
    const std::string good = dir.file("image.webp");
    writeFile(good, file);

    const auto view = std::dynamic_pointer_cast<zelmar::ImageView>(extractorPlugin().extractorFromFile(good));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->viewOrigin()->originKind(), zelmar::ViewOriginKind::FILE);
    EXPECT_EQ(view->viewOrigin()->name(), "Pellomar Extractor");
    EXPECT_EQ(readAll(*view, Region({1, 1}, {5, 5})), crop(libwebpDecode(file, true), 7, 4, Region({1, 1}, {5, 5})));
    // Two extractors of one path are independent.
    auto other = std::dynamic_pointer_cast<zelmar::ImageView>(extractorPlugin().extractorFromFile(good));
    other.reset();
    EXPECT_EQ(readAll(*view, Region({0, 0}, {7, 6})), libwebpDecode(file, true));

    // A directory named folder.webp lets the list below include a path whose last '.' is followed
    // by "webp/image" rather than by "webp".
    ASSERT_EQ(std::system(("mkdir '" + dir.file("folder.webp") + "'").c_str()), 0);
    // The extension must be exactly lowercase "webp" at the end of the path: uppercase or mixed
    // case, an extra suffix, no extension and a file inside the folder.webp directory are all
    // refused.
    for (const char* name : {"image.WEBP", "image.webp.bak", "image", "folder.webp/image", "image.Webp"}) {
        writeFile(dir.file(name), file);
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { extractorPlugin().extractorFromFile(dir.file(name)); },
                                              "Unsupported extension"))
            << name;
    }
    // A path without '.' that is exactly "webp" passes the test.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // After the chdir the relative path "webp" names a file in the temporary directory.
    writeFile("webp", file);
    EXPECT_EQ(extractorPlugin().extractorFromFile("webp")->viewOrigin()->originKind(), zelmar::ViewOriginKind::FILE);

    // An unopenable path fails as zelmar fails, whatever its extension.
    try {
        // An uppercase extension alone would be refused with "Unsupported extension", so receiving
        // a different error shows the file open is attempted before the extension check.
        extractorPlugin().extractorFromFile(dir.file("missing.WEBP"));
        ADD_FAILURE() << "no exception";
    } catch (const zelmar::Error& error) {
        EXPECT_STRNE(error.what(), "Unsupported extension");
    }
    // Anything but a WebP behind the right extension.
    writeFile(dir.file("text.webp"), Bytes(50, 'a'));
    // The extension matches, so the failure comes from the header probe of the 50 'a' bytes.
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { extractorPlugin().extractorFromFile(dir.file("text.webp")); },
                                          kHeaderError));
}

TEST(WebPExtractor, EmptyRegionsNeverTouchTheDestination)
{
    // libwebp rejects an empty crop window; at an odd origin the widened window
    // is not empty, so the read succeeds and copies nothing.
    for (bool lossless : {false, true}) {
        const auto view = open(encodePattern(6, 6, false, lossless));
        // A single byte of 0x11 is enough: none of these regions may write anything.
        Bytes destination(1, 0x11);
        // A zero-width region at the even origin 0,0 fails with the decoding error.
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { view->readRegion(Region({0, 0}, {0, 3}), destination.data()); },
                                              kDecodingError));
        // So does a region of zero width and zero height at the even origin 2,2.
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { view->readRegion(Region({2, 2}, {0, 0}), destination.data()); },
                                              kDecodingError));
        // At the odd origin 1,1 the zero-height region succeeds without error and still writes
        // nothing.
        EXPECT_NO_THROW(view->readRegion(Region({1, 1}, {2, 0}), destination.data()));
        EXPECT_EQ(destination, Bytes(1, 0x11));
    }
}

TEST(WebPExtractor, StreamChangedSinceOpeningIsRefusedBeforeAnyWrite)
{
    // The same stream, by accessor and by path, rewritten between opening and a
    // read; every region lands in a destination followed by guard bytes.
    struct Change {
        const char* name;
        int width;
        int height;
        bool flipAlpha;
    };
    // The layout changes cover growing, shrinking, narrowing, shortening and toggling alpha;
    // "content" keeps the layout and changes only the pixels.
    const Change changes[] = {{"bigger", 40, 36, false},  {"smaller", 12, 10, false}, {"narrower", 12, 20, false},
                              {"shorter", 24, 8, false},  {"alpha", 24, 20, true},    {"content", 24, 20, false}};
    const Region regions[] = {Region({0, 0}, {24, 20}), Region({2, 2}, {8, 6}), Region({3, 1}, {5, 7}),
                              Region({0, 19}, {24, 1}), Region({5, 3}, {1, 1})};
    // Sixty-four guard bytes after each region catch any write past its end.
    const std::size_t guard = 64;
    TempDir dir;
    const std::string path = dir.file("changing.webp");
    for (bool lossless : {false, true}) {
        for (bool alpha : {false, true}) {
            const Bytes original = encodePattern(24, 20, alpha, lossless);
            const Bytes reference = libwebpDecode(original, alpha);
            const std::uint64_t bpp = alpha ? 4 : 3;
            writeFile(path, original);
            const auto stream = std::make_shared<TestStream>(original);
            // One view reads through the shared TestStream and the other through the file path, so
            // both access routes are checked against the same changes.
            const std::shared_ptr<zelmar::ImageView> views[] = {
                openStream(stream),
                std::dynamic_pointer_cast<zelmar::ImageView>(extractorPlugin().extractorFromFile(path))};
            for (const Change& change : changes) {
                // flipAlpha inverts the original alpha setting, so the changed file has alpha
                // exactly when the original did not.
                const bool changedAlpha = alpha != change.flipAlpha;
                // pattern is given a different last argument here, so the new pixels differ from
                // the original even when the layout stays the same.
                const Bytes changed = encode(pattern(change.width, change.height, changedAlpha ? 4 : 3, 99),
                                             change.width, change.height, changedAlpha, lossless);
                // Only the content change keeps 24 by 20 and the same alpha setting; every other
                // change must be refused.
                const bool sameLayout = change.width == 24 && change.height == 20 && !change.flipAlpha;
                // For example, growing an RGB picture gives "WebP stream changed since opening: 40
                // x 36 without alpha instead of 24 x 20 without alpha".
                const std::string message = "WebP stream changed since opening: " + std::to_string(change.width) +
                                            " x " + std::to_string(change.height) +
                                            (changedAlpha ? " with alpha" : " without alpha") + " instead of 24 x 20" +
                                            (alpha ? " with alpha" : " without alpha");
                for (std::size_t v = 0; v < 2; ++v) {
                    for (const Region& region : regions) {
                        SCOPED_TRACE(::testing::Message()
                                     << (lossless ? "lossless " : "lossy ") << (alpha ? "RGBA " : "RGB ") << change.name
                                     << (v == 0 ? " accessor" : " path") << " region " << region.origin()[0] << ","
                                     << region.origin()[1] << " size " << region.size()[0] << "x" << region.size()[1]);
                        // Both the stream and the file are rewritten before each region, because
                        // the end of the loop body restores the original.
                        stream->replace(changed);
                        writeFile(path, changed);
                        const std::size_t regionBytes = region.elementCount() * bpp;
                        // The destination holds the region plus the guard, all set to 0xA5 so any
                        // write shows.
                        Bytes destination(regionBytes + guard, 0xA5);
                        const auto readIt = [&] {
                            // Single-pixel regions go through read(), the others through
                            // readRegion, so both entry points meet the changed stream.
                            if (region.elementCount() == 1) {
                                views[v]->read(region.origin(), destination.data());
                            } else {
                                views[v]->readRegion(region, destination.data());
                            }
                        };
                        // With the same layout the view reads the new pixels without complaint;
                        // nothing here checks that the content is unchanged.
                        if (sameLayout) {
                            EXPECT_NO_THROW(readIt());
                            EXPECT_EQ(Bytes(destination.begin(), destination.begin() + regionBytes),
                                      crop(libwebpDecode(changed, alpha), 24, bpp, region));
                        } else {
                            // A changed layout must fail with the exact message, before a single
                            // byte of the destination is touched.
                            EXPECT_TRUE(throwsWith<zelmar::Error>(readIt, message));
                            EXPECT_EQ(destination, Bytes(regionBytes + guard, 0xA5)) << "no byte written";
                        }
                        EXPECT_EQ(Bytes(destination.end() - guard, destination.end()), Bytes(guard, 0xA5))
                            << "nothing past the region";

                        // Back to the picture it was opened with, the extractor reads as before.
                        stream->replace(original);
                        writeFile(path, original);
                        // Once the original is back, the same view must read the original pixels,
                        // so a refused read leaves the view usable.
                        EXPECT_EQ(readAll(*views[v], region), crop(reference, 24, bpp, region));
                    }
                }
            }
            // A stream that no longer holds a WebP header fails as damaged data does.
            const Bytes notWebP[] = {{}, Bytes(original.begin(), original.begin() + 20), Bytes(300, 'x')};
            // The replacements are an empty stream, only the first 20 bytes of the file, and 300
            // 'x' bytes.
            for (const Bytes& replacement : notWebP) {
                for (std::size_t v = 0; v < 2; ++v) {
                    stream->replace(replacement);
                    writeFile(path, replacement);
                    Bytes destination(24 * 20 * bpp, 0xA5);
                    EXPECT_TRUE(throwsWith<zelmar::Error>(
                        [&] { views[v]->readRegion(Region({0, 0}, {24, 20}), destination.data()); }, kDecodingError));
                    EXPECT_EQ(destination, Bytes(24 * 20 * bpp, 0xA5));
                }
            }
        }
    }
}

TEST(WebPExtractor, BytesAfterTheRiffChunkAreNeverRead)
{
    // A small picture at the head of a 64 MiB stream, like a file extended with
    // truncate: opening and reads take one read chunk at most past the RIFF chunk.
    const std::uint64_t chunk = 1024 * 1024;
    const Bytes small = encodePattern(9, 7, true, true);
    // An odd 33-byte ICC chunk, plus EXIF and XMP, and the assertion checks that the RIFF size
    // plus its 8-byte header equals the file length exactly.
    const Bytes oddChunks = withChunks(encodePattern(9, 7, false, false), 33, true, true);
    ASSERT_EQ(chunkSize(oddChunks) + 8, oddChunks.size());
    for (const Bytes& file : {small, oddChunks}) {
        // The stored file is followed by zeros up to a logical size of 64 MiB.
        const auto stream = std::make_shared<TestStream>(file, 64 * chunk);
        const auto view = openStream(stream);
        // No single request during opening may exceed the 1 MiB chunk, and in total at most one
        // chunk beyond the file may be delivered.
        EXPECT_LE(stream->largestRequest, chunk);
        EXPECT_LE(stream->delivered, chunk + file.size());
        // The metadata nodes must match those found by a plain open of the file alone, so the
        // zeros add no nodes.
        EXPECT_EQ(childNames(*view), childNames(*open(file)));

        // The counters are reset so the limits below apply to the read alone.
        stream->largestRequest = 0;
        stream->delivered = 0;
        EXPECT_EQ(readAll(*view, Region::createFullRegion(view->shape())),
                  libwebpDecode(file, view->properties()->imageInfo().hasAlpha()));
        EXPECT_LE(stream->largestRequest, chunk);
        // A full read may deliver at most one chunk in all, however large the stream claims to be.
        EXPECT_LE(stream->delivered, chunk);
    }
}

TEST(WebPExtractor, PictureEndsWithItsRiffChunk)
{
    // The RIFF chunk and the image chunk claim half of the image data; the rest
    // follows but is not part of the picture.
    for (bool lossless : {false, true}) {
        Bytes file = encodePattern(64, 64, false, lossless);
        ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 15), "VP8");
        // Half the bytes after the 20-byte header, rounded down to an even number: a file of 1001
        // bytes gives 981 / 2 = 490, and 490 stays 490 after clearing the low bit.
        const std::uint32_t imageSize = static_cast<std::uint32_t>(file.size() - 20) / 2 & ~1u;
        // The RIFF size covers the 4-byte "WEBP" tag and the 8-byte image chunk header on top of
        // the shortened image data.
        setChunkSize(file, 0, imageSize + 12);
        setChunkSize(file, 12, imageSize);
        const auto view = open(file);
        for (const Region& region : {Region({0, 0}, {64, 64}), Region({1, 40}, {50, 20})}) {
            Bytes destination(region.elementCount() * 3);
            // Both the full image and a region reaching its lower rows need data past the
            // shortened chunk, so both fail.
            EXPECT_TRUE(
                throwsWith<zelmar::Error>([&] { view->readRegion(region, destination.data()); }, kDecodingError))
                << "lossless " << lossless;
        }
    }
}

TEST(WebPExtractor, MetadataTreeIgnoresWhatFollowsTheRiffChunk)
{
    // The metadata chunks of files with bytes after their RIFF chunk, read in one
    // piece and in short reads; a RIFF size that ends before the XMP chunk hides it.
    const Bytes file = withChunks(encodePattern(9, 7, false, true), 20, true, true);
    // The trailing case appends a complete second WebP file after the first one's RIFF chunk.
    Bytes trailing = file;
    const Bytes foreign = withChunks(encodePattern(5, 5, false, true), 0, false, true);
    trailing.insert(trailing.end(), foreign.begin(), foreign.end());
    Bytes shortRiff = file;
    const std::string tail(file.end() - 50, file.end());
    // "XMP " is looked for in the last 50 bytes only, and its offset there is turned into an
    // offset from the start of the file.
    const std::size_t xmpAt = file.size() - 50 + tail.find("XMP ");
    // The RIFF size counts from byte 8, so xmpAt - 8 makes the RIFF chunk end exactly where the
    // XMP chunk header begins.
    setChunkSize(shortRiff, 0, static_cast<std::uint32_t>(xmpAt - 8));
    struct Case {
        const Bytes* bytes;
        std::uint64_t size;
        std::vector<std::string> children;
    };
    // The third case pads the file with 5000 zero bytes through resize; only the short RIFF size
    // hides a node.
    const Case cases[] = {{&file, file.size(), {"ICCP", "EXIF", "XMP"}},
                          {&trailing, trailing.size(), {"ICCP", "EXIF", "XMP"}},
                          {&file, file.size() + 5000, {"ICCP", "EXIF", "XMP"}},
                          {&shortRiff, shortRiff.size(), {"ICCP", "EXIF"}}};
    for (const Case& c : cases) {
        for (std::uint64_t maxRead : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "size " << c.size << " read size " << maxRead);
            Bytes bytes = *c.bytes;
            bytes.resize(c.size);
            const auto view = open(bytes, maxRead);
            EXPECT_EQ(childNames(*view), c.children);
            const Region region({1, 1}, {7, 5});
            // In every case the pixels must match the original file's decode, whatever follows the
            // RIFF chunk.
            EXPECT_EQ(readAll(*view, region), crop(libwebpDecode(file, false), 9, 3, region));
        }
    }
}

TEST(WebPExtractor, AllocationFailureIsAZelmarError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit leaves";
#else
#if __has_include(<valgrind/valgrind.h>)
    if (RUNNING_ON_VALGRIND) {
        GTEST_SKIP() << "valgrind reserves more address space than the limit leaves";
    }
#endif
    // A RIFF chunk that claims nearly 4 GiB, and a stream that long: under an
    // address-space limit the opening fails as a zelmar error.
    Bytes file = encodePattern(9, 7, false, true);
    // The claimed RIFF size is 0xF0000000 bytes, and the stream's logical length is that plus the
    // 8-byte RIFF header, the 4026531848 bytes named in the expected message.
    const std::uint32_t claimed = 0xF0000000u;
    setChunkSize(file, 0, claimed);
    const auto stream = std::make_shared<TestStream>(file, std::uint64_t{claimed} + 8);
    (void)extractorPlugin();
    const auto openUnderLimit = [&] {
        // On Linux the first field of /proc/self/statm is the process's total size in pages.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        // The limit is the current size plus 512 MiB, far below the nearly 4 GiB the claimed
        // stream would need.
        const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (512u << 20);
        const rlimit rl{limit, limit};
        // The limit is set inside the death test's child process, so it does not constrain the
        // rest of the test run.
        setrlimit(RLIMIT_AS, &rl);
        const auto result = throwsWith<zelmar::Error>(
            [&] { openStream(stream); }, "Not enough memory to hold 4026531848 bytes of the WebP stream");
        // On failure the actual outcome is written to stderr, where it shows in place of
        // "refused".
        std::fprintf(stderr, "%s\n", result ? "refused" : result.message());
        // _Exit ends the child at once with 0 on the expected refusal and 1 otherwise; EXPECT_EXIT
        // checks both that code and the word "refused" on stderr.
        std::_Exit(result ? 0 : 1);
    };
    EXPECT_EXIT(openUnderLimit(), ::testing::ExitedWithCode(0), "refused");
#endif
}
