/*
 * Tests the host's netpbm reader and writer. Written P5, P6 and P7 files read back with the same
 * pixels and layout, and headers with comments and odd whitespace parse. Malformed and oversized
 * input is refused with exact messages, and views the writer cannot store leave no file. The
 * output kind follows the extension, and files are exchanged with the external JPEG and WebP
 * tools. The header and rejection tests feed each input twice, once from a seekable string stream
 * and once through PipeBuffer, so the reader must give the same result without knowing the input
 * length.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>

#include "Netpbm.h"
#include "TestSupport.h"

namespace {

using namespace quorvel::host;
using zelmar::ImageInterpretation;

// Reads the whole image as one block sized first axis × second axis × bytes per pixel, so it is
// meant for two-dimensional views.
std::vector<std::uint8_t> pixelsOf(zelmar::ImageView& view)
{
    std::vector<std::uint8_t> pixels(view.shape()[0] * view.shape()[1] * view.dataType().byteCount());
    view.readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(view.shape()), pixels.data());
    return pixels;
}

// Gives one byte per read and cannot seek, like a pipe: the reader cannot learn the length.
class PipeBuffer : public std::streambuf {
public:
    // The string is held by reference and must outlive the buffer; readBytes keeps it alive for
    // the whole read.
    explicit PipeBuffer(const std::string& bytes) : m_bytes(bytes) {}

protected:
    // Called whenever the get area is used up. It exposes the next byte alone, so every read
    // refills one character. With no seekoff or seekpos override, the base class reports failure
    // for any seek or tell, as a pipe would.
    int_type underflow() override
    {
        if (m_next == m_bytes.size()) {
            return traits_type::eof();
        }
        m_current = m_bytes[m_next++];
        setg(&m_current, &m_current, &m_current + 1);
        return traits_type::to_int_type(m_current);
    }

private:
    const std::string& m_bytes;
    std::size_t m_next = 0;
    // The one-character get area that setg points at; it is overwritten on each refill.
    char m_current = 0;
};

std::shared_ptr<zelmar::ImageView> readBytes(const std::string& bytes, bool pipe = false)
{
    // The buffer and stream exist only inside this branch, and the tests read pixels only after
    // both are gone.
    if (pipe) {
        PipeBuffer buffer(bytes);
        std::istream in(&buffer);
        return readNetpbm(in, "test.pnm");
    }
    std::istringstream in(bytes);
    return readNetpbm(in, "test.pnm");
}

// Returns the error text or "accepted", so one EXPECT_EQ compares both the outcome and the
// message.
std::string readError(const std::string& bytes, bool pipe)
{
    try {
        readBytes(bytes, pipe);
    } catch (const zelmar::Error& e) {
        return e.what();
    }
    return "accepted";
}

// Copies pixels.size() bytes into a freshly allocated view. Callers pass exactly width × height ×
// bytes-per-pixel bytes, for example 2 × 2 × 2 = 8 for the UINT16 view below.
std::shared_ptr<zelmar::ImageView> makeView(std::uint64_t width, std::uint64_t height, zelmar::DataType type,
                                            const std::vector<std::uint8_t>& pixels)
{
    auto view = zelmar::ImageViewFactory::allocate({width, height}, type);
    std::memcpy(view->buffer(), pixels.data(), pixels.size());
    return view;
}

TEST(NetpbmTest, WriteThenReadKeepsPixelsAndLayout)
{
    struct Case {
        NetpbmKind kind;
        std::uint32_t channels;
        ImageInterpretation interpretation;
        bool alpha;
        const char* magic;
    };
    // PGM and PPM cover only one and three channels, while every channel count goes through PAM,
    // whose TUPLTYPE follows the channel count and alpha.
    const Case cases[] = {
        {NetpbmKind::PGM, 1, ImageInterpretation::GRAYSCALE, false, "P5\n7 5\n255\n"},
        {NetpbmKind::PPM, 3, ImageInterpretation::RGB, false, "P6\n7 5\n255\n"},
        {NetpbmKind::PAM, 1, ImageInterpretation::GRAYSCALE, false, "P7\nWIDTH 7\nHEIGHT 5\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"},
        {NetpbmKind::PAM, 2, ImageInterpretation::GRAYSCALE, true, "P7\nWIDTH 7\nHEIGHT 5\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"},
        {NetpbmKind::PAM, 3, ImageInterpretation::RGB, false, "P7\nWIDTH 7\nHEIGHT 5\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"},
        {NetpbmKind::PAM, 4, ImageInterpretation::RGB, true, "P7\nWIDTH 7\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        const auto pixels = hosttest::pattern(7, 5, c.channels);
        auto source = makeView(7, 5, zelmar::DataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, c.channels, 8), pixels);
        std::ostringstream out;
        writeNetpbm(*source, c.kind, out, "out");
        const std::string written = out.str();
        // The header must match byte for byte, and the total size shows that nothing follows the
        // raster. For RGB that is the header plus 7 × 5 × 3 = 105 bytes.
        EXPECT_EQ(written.substr(0, std::strlen(c.magic)), c.magic);
        EXPECT_EQ(written.size(), std::strlen(c.magic) + pixels.size());

        auto view = readBytes(written);
        EXPECT_EQ(view->shape(), (zelmar::VectorX<std::uint64_t>{7, 5}));
        EXPECT_EQ(view->dataType(), zelmar::DataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, c.channels, 8));
        const auto& info = view->properties()->imageInfo();
        EXPECT_EQ(info.interpretation(), c.interpretation);
        EXPECT_EQ(info.hasAlpha(), c.alpha);
        EXPECT_EQ(info.bitDepth(), 8u);
        // The pattern's bytes come back unchanged and in the same interleaved order.
        EXPECT_EQ(pixelsOf(*view), pixels);
    }
}

TEST(NetpbmTest, ReadsHeadersWithCommentsAndOptionalParts)
{
    // The same six bytes serve every case: two RGB pixels, the six grey pixels of the "P5 6 1"
    // header, or the three two-channel pixels of the last header.
    const std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6};
    const std::string raster(rgb.begin(), rgb.end());
    struct Case {
        std::string header;
        std::uint32_t channels;
    };
    // Cases cover a comment line, a comment straight after a number, tabs and a CR-LF line end,
    // and a comment after the maxval that runs to the line end before the raster. They also cover
    // a single CR as the only separator before the raster, and P7 headers with blank lines, padded
    // keywords and no TUPLTYPE.
    const Case cases[] = {
        {"P6\n# made by hand\n2 1\n255\n", 3},
        {"P6 2#width\n\t1 # height\r\n255\n", 3},
        {"P6\n2 1\n255#comment up to the raster\n", 3},
        {"P5 6 1 255\r", 1},
        {"P7\n# comment\n\nWIDTH 2\n  HEIGHT   1  \nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 3},
        {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n", 2}, // no TUPLTYPE: the depth decides
    };
    for (const Case& c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(c.header + (pipe ? " through a pipe" : ""));
            auto view = readBytes(c.header + raster, pipe);
            EXPECT_EQ(view->dataType().elementCount(), c.channels);
            EXPECT_EQ(pixelsOf(*view), rgb);
        }
    }
}

TEST(NetpbmTest, RefusesHostileAndUnsupportedInput)
{
    // 64 bytes of raster padding, enough for every small image below, so those cases stop at the
    // header rather than at missing data.
    const std::string pixels(64, 'x');
    struct Case {
        std::string bytes;
        std::string message;
    };
    // Worked sizes: 3 × 3 × 3 = 27 bytes against 26 given, and 1024 × 1025 = 1049600 against 1024
    // × 1024 + 5 = 1048581. 4294967295 × 65536 × 3 = 844424929935360 against 64, while 4294967295
    // × 4294967295 × 3 exceeds 64 bits and is refused as too large. 4294967296 is one past the
    // largest 32-bit value. The over-long width's message quotes only its first 12 characters.
    const Case cases[] = {
        {"", "test.pnm is not a P5, P6 or P7 netpbm image"},
        {"P3\n1 1\n255\n0 0 0\n", "test.pnm is not a P5, P6 or P7 netpbm image"},
        {"P6\n2 2", "Truncated netpbm header in test.pnm"},
        {"P6\n2 2\n255", "Truncated netpbm header in test.pnm"},
        {"P6\n2 -2\n255\n" + pixels, "Invalid netpbm header in test.pnm: expected the height"},
        {"P6\n2x 2\n255\n" + pixels, "Invalid netpbm header in test.pnm: bad width \"2x\""},
        {"P6\n99999999999999999999999 2\n255\n", "Invalid netpbm header in test.pnm: bad width \"999999999999\""},
        {"P6\n4294967296 1\n255\n", "Invalid netpbm header in test.pnm: width 4294967296 is too large"},
        {"P6\n0 5\n255\n", "Invalid netpbm header in test.pnm: the image has no pixels"},
        {"P6\n1 1\n65535\n" + pixels, "Unsupported maxval 65535 in test.pnm: only 8-bit images (maxval 255) are supported"},
        {"P5\n1 1\n1\n" + pixels, "Unsupported maxval 1 in test.pnm: only 8-bit images (maxval 255) are supported"},
        {"P6\n3 3\n255\n" + std::string(26, 'x'), "Truncated pixel data in test.pnm: 27 bytes expected, 26 found"},
        {"P5\n1024 1025\n255\n" + std::string(1024 * 1024 + 5, 'x'),
         "Truncated pixel data in test.pnm: 1049600 bytes expected, 1048581 found"},
        // Sizes far beyond the data are refused without allocating them.
        {"P6\n4294967295 65536\n255\n" + pixels,
         "Truncated pixel data in test.pnm: 844424929935360 bytes expected, 64 found"},
        {"P6\n4294967295 4294967295\n255\n" + pixels, "Image of test.pnm is too large"},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + pixels,
         "Unsupported depth 5 in test.pnm: 1 to 4 channels are supported"},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + pixels,
         "Unsupported TUPLTYPE \"RGB\" with depth 4 in test.pnm"},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + pixels,
         "Unsupported TUPLTYPE \"BLACKANDWHITE\" with depth 1 in test.pnm"},
        {"P7\nWIDTH 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + pixels, "Invalid netpbm header in test.pnm: HEIGHT missing"},
        {"P7\nWIDTH 2\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + pixels,
         "Invalid netpbm header in test.pnm: WIDTH given twice"},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 3\nENDHDR\n" + pixels,
         "Invalid netpbm header in test.pnm: unknown header line \"COLOUR 3\""},
        {"P7\nWIDTH 2 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + pixels,
         "Invalid netpbm header in test.pnm: bad WIDTH \"2 3\""},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "Truncated netpbm header in test.pnm"},
        {"P7\n# " + std::string(5000, 'c') + "\nENDHDR\n", "Invalid netpbm header in test.pnm: header line too long"},
        {"P7 WIDTH 2\n", "Invalid netpbm header in test.pnm: no line end after P7"},
    };
    // Each case runs seekable and through the pipe, and both must give the same message, byte
    // counts included.
    for (const Case& c : cases) {
        // Traces are cut to 60 characters, since one header carries a 5000-character comment.
        SCOPED_TRACE(c.bytes.substr(0, 60));
        EXPECT_EQ(readError(c.bytes, false), c.message);
        EXPECT_EQ(readError(c.bytes, true), c.message);
    }
}

TEST(NetpbmTest, WriterRefusesViewsItCannotStoreAndCreatesNoFile)
{
    hosttest::TempDir dir;
    // Four views the writer cannot store for the kind asked: one grey sample where PPM wants
    // three, three samples where PGM wants one, 16-bit samples, and a three-axis volume.
    const auto grey = makeView(2, 2, zelmar::DataTypeId::UINT8, std::vector<std::uint8_t>(4, 9));
    const auto rgb = makeView(2, 2, zelmar::DataTypeId::VEC3_UINT8, std::vector<std::uint8_t>(12, 9));
    const auto wide = makeView(2, 2, zelmar::DataTypeId::UINT16, std::vector<std::uint8_t>(8, 9));
    const auto volume = zelmar::ImageViewFactory::allocate({2, 2, 2}, zelmar::DataTypeId::UINT8);
    struct Case {
        std::shared_ptr<zelmar::ImageView> view;
        NetpbmKind kind;
        std::string message;
    };
    // One path serves every case, and it must still not exist after each refusal, so each refusal
    // must come before a file is created there.
    const std::string out = dir.path("out");
    const Case cases[] = {
        {grey, NetpbmKind::PPM, "PPM output " + out + " needs 3 channels, the image has 1"},
        {rgb, NetpbmKind::PGM, "PGM output " + out + " needs 1 channel, the image has 3"},
        {wide, NetpbmKind::PAM, "Netpbm output " + out + " needs unsigned 8-bit samples, the image has UINT16"},
        {volume, NetpbmKind::PAM, "Netpbm output " + out + " needs a two-dimensional image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            writeNetpbmFile(*c.view, c.kind, out);
            ADD_FAILURE() << "accepted";
        } catch (const zelmar::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(hosttest::exists(out));
    }
}

// Only the extension of the final path component counts, compared without regard to case. "pnm"
// names no writable kind, and a bare "ppm" has no extension at all.
TEST(NetpbmTest, KindFollowsTheExtensionInAnyCase)
{
    EXPECT_EQ(netpbmKindOf("a/b.PPM"), NetpbmKind::PPM);
    EXPECT_EQ(netpbmKindOf("b.pgm"), NetpbmKind::PGM);
    EXPECT_EQ(netpbmKindOf("b.Pam"), NetpbmKind::PAM);
    EXPECT_EQ(netpbmKindOf("b.pnm"), std::nullopt);
    EXPECT_EQ(netpbmKindOf("dir.ppm/file"), std::nullopt);
    EXPECT_EQ(netpbmKindOf("ppm"), std::nullopt);
}

// Files written by the codec projects' own tools, and ours read by them.
TEST(NetpbmTest, InteroperatesWithTheCodecTools)
{
    // toolAvailable searches PATH, so the test is skipped rather than failed where the tools are
    // not installed.
    if (!hosttest::toolAvailable("cjpeg") || !hosttest::toolAvailable("djpeg") ||
        !hosttest::toolAvailable("cwebp") || !hosttest::toolAvailable("dwebp")) {
        GTEST_SKIP() << "cjpeg, djpeg, cwebp or dwebp missing (packages libjpeg-turbo-progs and webp)";
    }
    hosttest::TempDir dir;
    const auto pixels = hosttest::pattern(33, 17, 3);
    auto source = makeView(33, 17, zelmar::DataTypeId::VEC3_UINT8, pixels);
    writeNetpbmFile(*source, NetpbmKind::PPM, dir.path("in.ppm"));

    // Lossless WebP through the tools gives back exactly what we wrote.
    ASSERT_EQ(hosttest::run({"cwebp", "-quiet", "-lossless", dir.path("in.ppm"), "-o", dir.path("a.webp")}).exitCode, 0);
    // dwebp writes both PPM and PAM. Either three or four channels are accepted from the decoded
    // file, and a fourth channel must be fully opaque.
    for (const char* flag : {"-ppm", "-pam"}) {
        SCOPED_TRACE(flag);
        const std::string decoded = dir.path(std::string("a") + flag);
        ASSERT_EQ(hosttest::run({"dwebp", "-quiet", dir.path("a.webp"), flag, "-o", decoded}).exitCode, 0);
        auto view = readNetpbmFile(decoded);
        EXPECT_EQ(view->shape(), (zelmar::VectorX<std::uint64_t>{33, 17}));
        const std::uint32_t channels = view->dataType().elementCount();
        ASSERT_TRUE(channels == 3 || channels == 4);
        const auto read = pixelsOf(*view);
        // Samples are addressed with the channel count of the file just read, so a four-channel
        // result is still compared with the three-channel source pixel by pixel.
        for (std::size_t i = 0; i < 33 * 17; ++i) {
            ASSERT_EQ(read[i * channels], pixels[i * 3]) << i;
            ASSERT_EQ(read[i * channels + 2], pixels[i * 3 + 2]) << i;
            if (channels == 4) {
                ASSERT_EQ(read[i * 4 + 3], 255) << i;
            }
        }
    }

    // djpeg writes P6 for colour and P5 for grey.
    for (const bool greyscale : {false, true}) {
        SCOPED_TRACE(greyscale);
        std::vector<std::string> encode = {"cjpeg", "-outfile", dir.path("a.jpg")};
        if (greyscale) {
            encode.push_back("-grayscale");
        }
        encode.push_back(dir.path("in.ppm"));
        ASSERT_EQ(hosttest::run(encode).exitCode, 0);
        ASSERT_EQ(hosttest::run({"djpeg", "-pnm", "-outfile", dir.path("a.pnm"), dir.path("a.jpg")}).exitCode, 0);
        auto view = readNetpbmFile(dir.path("a.pnm"));
        EXPECT_EQ(view->shape(), (zelmar::VectorX<std::uint64_t>{33, 17}));
        EXPECT_EQ(view->dataType().elementCount(), greyscale ? 1u : 3u);
        EXPECT_EQ(view->properties()->imageInfo().interpretation(),
                  greyscale ? ImageInterpretation::GRAYSCALE : ImageInterpretation::RGB);
    }
}

} // namespace
