// The program with the real codec plug-ins, found in its default folder
// (<build>/lib beside <build>/bin). Skipped while a plug-in is not built.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelmar/ImageViewFactory.h>

#include "Netpbm.h"
#include "TestSupport.h"

namespace {

using hosttest::quorvel;
using hosttest::readFile;
using hosttest::RunResult;
using hosttest::writeFile;

// REAL_PLUGIN_DIR must expand to a string literal, because it is joined to the file name by
// adjacent-literal concatenation.
const std::string kJpegPlugin = REAL_PLUGIN_DIR "/quorvel-jpeg.so";
const std::string kWebpPlugin = REAL_PLUGIN_DIR "/quorvel-webp.so";

// Every picture in these tests is 45x29, so the region 44,28,1,1 used below is its last pixel.
constexpr std::uint64_t kWidth = 45;
constexpr std::uint64_t kHeight = 29;

// Reads a netpbm file through the program's own reader and returns one packed buffer of
// width*height*byteCount bytes, filled by a single full-region read.
std::vector<std::uint8_t> pixelsOf(const std::string& netpbmPath)
{
    auto view = quorvel::host::readNetpbmFile(netpbmPath);
    std::vector<std::uint8_t> pixels(view->shape()[0] * view->shape()[1] * view->dataType().byteCount());
    view->readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(view->shape()), pixels.data());
    return pixels;
}

// Copies a w x h rectangle out of a packed buffer, where each row starts at (row*width +
// x)*channels. For 44,28 in a 45-wide RGB picture, the single pixel starts at (28*45+44)*3 = 3912.
// There is no bounds check, so the rectangle must lie inside the picture.
std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& pixels, std::uint64_t width, std::uint32_t channels,
                               std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h)
{
    std::vector<std::uint8_t> part;
    for (std::uint64_t row = y; row < y + h; ++row) {
        const auto begin = pixels.begin() + static_cast<std::ptrdiff_t>((row * width + x) * channels);
        part.insert(part.end(), begin, begin + static_cast<std::ptrdiff_t>(w * channels));
    }
    return part;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(rgb, hosttest::netpbm(kWidth, kHeight, 3, hosttest::pattern(kWidth, kHeight, 3)));
        // libwebp may change the colour of fully transparent pixels even when lossless.
        auto pixels = hosttest::pattern(kWidth, kHeight, 4);
        // Starting at 3 and stepping by 4 touches only the alpha byte of each RGBA pixel.
        for (std::size_t i = 3; i < pixels.size(); i += 4) {
            pixels[i] = std::max<std::uint8_t>(pixels[i], 1);
        }
        writeFile(rgba, hosttest::netpbm(kWidth, kHeight, 4, pixels));
    }

    // Success means exit code 0 and an empty stderr; stdout is not checked.
    void expectSuccess(const std::vector<std::string>& arguments)
    {
        const RunResult result = quorvel(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }

    hosttest::TempDir dir;
    const std::string rgb = dir.path("rgb.ppm");
    const std::string rgba = dir.path("rgba.pam");
};

// GTEST_SKIP returns from the enclosing function, so this macro ends the test only when it is used
// directly in the test body.
#define REQUIRE_PLUGIN(path)                                          \
    if (!hosttest::exists(path)) {                                    \
        GTEST_SKIP() << path << " is not built";                      \
    }

TEST_F(EndToEndTest, InfoOnTheCodecPlugins)
{
    REQUIRE_PLUGIN(kJpegPlugin);
    REQUIRE_PLUGIN(kWebpPlugin);
    const RunResult jpeg = quorvel({"info", kJpegPlugin});
    EXPECT_EQ(jpeg.exitCode, 0) << jpeg.err;
    // Both plug-in objects of the library are expected to report this same block.
    const std::string jpegSide = "  name: Tervanel\n  version: 2.2.1\n  interface version: 6\n  formats: JPEG\n"
                                 "  extensions: jpeg (JPEG), jpg (JPEG)\n";
    EXPECT_EQ(jpeg.out, "Plug-in library: " + kJpegPlugin + "\nExtractor plug-in:\n" + jpegSide + "Writer plug-in:\n" +
                            jpegSide);
    const RunResult webp = quorvel({"info", kWebpPlugin});
    EXPECT_EQ(webp.exitCode, 0) << webp.err;
    const std::string webpSide = "  name: Pellomar\n  version: 1.3.1\n  interface version: 6\n  formats: WEBP\n"
                                 "  extensions: webp (WEBP)\n";
    EXPECT_EQ(webp.out, "Plug-in library: " + kWebpPlugin + "\nExtractor plug-in:\n" + webpSide + "Writer plug-in:\n" +
                            webpSide);
}

TEST_F(EndToEndTest, LosslessWebPRoundTripIsExact)
{
    REQUIRE_PLUGIN(kWebpPlugin);
    // Both the RGB ppm and the RGBA pam go through, covering pictures with and without alpha.
    for (const std::string& source : {rgb, rgba}) {
        SCOPED_TRACE(source);
        // back keeps the source's four-character extension, .ppm or .pam, so the bytes written can
        // be compared with the source file exactly.
        const std::string back = dir.path("back") + source.substr(source.size() - 4);
        expectSuccess({"convert", source, dir.path("a.webp")});
        expectSuccess({"convert", dir.path("a.webp"), back});
        EXPECT_TRUE(readFile(back) == readFile(source));
        // Onto itself: the input is read completely before the output is opened.
        expectSuccess({"convert", dir.path("a.webp"), dir.path("a.webp")});
        expectSuccess({"convert", dir.path("a.webp"), back});
        EXPECT_TRUE(readFile(back) == readFile(source));
    }
}

TEST_F(EndToEndTest, IncrementalWebPWriteGivesTheSameBytes)
{
    REQUIRE_PLUGIN(kWebpPlugin);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--option", "lossless=0", "--option", "quality=50"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> whole = {"convert", rgba, dir.path("whole.webp")};
        whole.insert(whole.end(), options.begin(), options.end());
        std::vector<std::string> incremental = {"convert", rgba, dir.path("incremental.webp"), "--incremental"};
        incremental.insert(incremental.end(), options.begin(), options.end());
        expectSuccess(whole);
        expectSuccess(incremental);
        // Guards against two empty files comparing as equal.
        EXPECT_FALSE(readFile(dir.path("whole.webp")).empty());
        EXPECT_TRUE(readFile(dir.path("whole.webp")) == readFile(dir.path("incremental.webp")));
    }
    // The options reach the encoder: lossless is VP8L, lossy VP8 with a separate alpha chunk.
    expectSuccess({"convert", rgba, dir.path("lossless.webp")});
    EXPECT_NE(readFile(dir.path("lossless.webp")).find("VP8L"), std::string::npos);
    // whole.webp now holds the lossy output from the loop's last pass.
    const std::string lossy = readFile(dir.path("whole.webp"));
    EXPECT_NE(lossy.find("VP8 "), std::string::npos);
    EXPECT_NE(lossy.find("ALPH"), std::string::npos);
    expectSuccess({"convert", dir.path("whole.webp"), dir.path("lossy.pam")});
    // Decoding the lossy file still gives 45*29*4 bytes of RGBA.
    EXPECT_EQ(pixelsOf(dir.path("lossy.pam")).size(), kWidth * kHeight * 4);
}

TEST_F(EndToEndTest, RegionOfAWebPImage)
{
    REQUIRE_PLUGIN(kWebpPlugin);
    expectSuccess({"convert", rgb, dir.path("a.webp")});
    // Columns 7 to 26 and rows 3 to 13 of the original pattern; since the round trip is lossless,
    // they are compared against the pattern itself.
    expectSuccess({"convert", dir.path("a.webp"), dir.path("part.ppm"), "--region", "7,3,20,11"});
    EXPECT_TRUE(pixelsOf(dir.path("part.ppm")) == crop(hosttest::pattern(kWidth, kHeight, 3), kWidth, 3, 7, 3, 20, 11));
    // A region from netpbm input, written through the plug-in.
    expectSuccess({"convert", rgb, dir.path("part.webp"), "--region", "44,28,1,1"});
    expectSuccess({"convert", dir.path("part.webp"), dir.path("pixel.ppm")});
    EXPECT_EQ(pixelsOf(dir.path("pixel.ppm")), crop(hosttest::pattern(kWidth, kHeight, 3), kWidth, 3, 44, 28, 1, 1));

    // 40+6 = 46 exceeds the width of 45, so the region is refused and no output is created.
    const RunResult outside = quorvel({"convert", dir.path("a.webp"), dir.path("x.ppm"), "--region", "40,0,6,1"});
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_FALSE(hosttest::exists(dir.path("x.ppm")));
}

TEST_F(EndToEndTest, JpegDecodesLikeDjpeg)
{
    REQUIRE_PLUGIN(kJpegPlugin);
    expectSuccess({"convert", rgb, dir.path("a.jpg")});
    expectSuccess({"convert", dir.path("a.jpg"), dir.path("a.ppm")});
    const auto decoded = pixelsOf(dir.path("a.ppm"));
    const auto original = hosttest::pattern(kWidth, kHeight, 3);
    ASSERT_EQ(decoded.size(), original.size());
    // The mean absolute difference per byte, after integer division, must stay below 12 for this
    // lossy JPEG.
    long error = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        error += std::abs(static_cast<int>(decoded[i]) - static_cast<int>(original[i]));
    }
    EXPECT_LT(error / static_cast<long>(decoded.size()), 12);

    expectSuccess({"convert", dir.path("a.jpg"), dir.path("part.ppm"), "--region", "5,9,31,12"});
    // The region is compared with a crop of the full decode, so reading a region must give the
    // same bytes as decoding everything and cropping.
    EXPECT_TRUE(pixelsOf(dir.path("part.ppm")) == crop(decoded, kWidth, 3, 5, 9, 31, 12));

    // The checks above have already run; only the comparisons against the external decoder are
    // skipped when djpeg is absent.
    if (!hosttest::toolAvailable("djpeg")) {
        GTEST_SKIP() << "djpeg missing (package libjpeg-turbo-progs)";
    }
    ASSERT_EQ(hosttest::run({"djpeg", "-pnm", "-outfile", dir.path("djpeg.ppm"), dir.path("a.jpg")}).exitCode, 0);
    // The plug-in must match djpeg byte for byte, not just stay within the error bound above.
    EXPECT_TRUE(decoded == pixelsOf(dir.path("djpeg.ppm")));

    // Grey stays grey.
    writeFile(dir.path("g.pgm"), hosttest::netpbm(kWidth, kHeight, 1, hosttest::pattern(kWidth, kHeight, 1)));
    expectSuccess({"convert", dir.path("g.pgm"), dir.path("g.jpeg")});
    expectSuccess({"convert", dir.path("g.jpeg"), dir.path("g2.pgm")});
    ASSERT_EQ(hosttest::run({"djpeg", "-pnm", "-outfile", dir.path("djpeg.pgm"), dir.path("g.jpeg")}).exitCode, 0);
    // A one-channel PGM on both sides shows that grey input stays single-channel and decodes to
    // the same values as djpeg.
    EXPECT_TRUE(pixelsOf(dir.path("g2.pgm")) == pixelsOf(dir.path("djpeg.pgm")));
}

TEST_F(EndToEndTest, JpegQualityOptionAndRefusals)
{
    REQUIRE_PLUGIN(kJpegPlugin);
    expectSuccess({"convert", rgb, dir.path("q50.jpg"), "--option", "quality=50"});
    expectSuccess({"convert", rgb, dir.path("q95.jpg"), "--option", "quality=95"});
    // A smaller file at quality 50 than at 95 shows that the option reaches the encoder.
    EXPECT_LT(readFile(dir.path("q50.jpg")).size(), readFile(dir.path("q95.jpg")).size());

    // Each refusal comes after the writer opened its file, which must not stay behind.
    const std::vector<std::string> refusals[] = {
        {"convert", rgb, dir.path("bad.jpg"), "--option", "quality=101"},
        {"convert", rgb, dir.path("bad.jpg"), "--option", "speed=1"},
        {"convert", rgba, dir.path("bad.jpg")},
    };
    for (const auto& arguments : refusals) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const RunResult result = quorvel(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
        EXPECT_FALSE(hosttest::exists(dir.path("bad.jpg")));
    }
}

TEST_F(EndToEndTest, ExistingOutputSurvivesEveryFailedConvert)
{
    REQUIRE_PLUGIN(kJpegPlugin);
    REQUIRE_PLUGIN(kWebpPlugin);
    // Noise does not compress: its JPEG and WebP files are far above the file-size limit below.
    const std::string noisy = dir.path("noisy.ppm");
    writeFile(noisy, hosttest::netpbm(128, 128, 3, hosttest::noise(128 * 128 * 3)));
    const std::string jpg = dir.path("keep.jpg");
    const std::string webp = dir.path("keep.webp");
    const std::string ppm = dir.path("keep.ppm");
    struct Case {
        std::vector<std::string> arguments;
        // The cases that fail on options or input pass 0. The noisy ones pass 16384, a third of
        // their 128*128*3 = 49152 bytes of pixel data.
        std::uint64_t fileSizeLimit;
        std::string message;
    };
    // An empty message matches any error, since find with an empty string returns 0, so those
    // cases check only the exit code and the kept file.
    const Case cases[] = {
        {{rgb, webp, "--option", "quality=500"}, 0, "Quality should be between 0"},
        {{rgb, webp, "--option", "speed=1"}, 0, "Unknown option"},
        {{rgb, jpg, "--incremental"}, 0, ""},
        {{rgb, jpg, "--option", "quality=101"}, 0, "quality"},
        {{rgba, jpg}, 0, ""},
        {{noisy, jpg, "--option", "quality=100"}, 16384, "File too large"},
        {{noisy, webp}, 16384, "File too large"},
        {{noisy, webp, "--incremental"}, 16384, "File too large"},
        {{noisy, ppm}, 16384, "Cannot write " + ppm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // The output is the second element, because each case leaves out the leading "convert".
        const std::string& output = c.arguments[1];
        // Rewritten on each pass so that every case starts from the same old file.
        writeFile(output, "old");
        const auto before = hosttest::listFolder(dir.path(""));
        std::vector<std::string> arguments = {"convert"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult result = quorvel(arguments, c.fileSizeLimit);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        const std::string kept = readFile(output);
        EXPECT_TRUE(kept == "old") << kept.size() << " bytes";
        EXPECT_EQ(hosttest::listFolder(dir.path("")), before);
    }
    // Onto itself: the extractor has read all it needs before the file is replaced.
    expectSuccess({"convert", noisy, jpg});
    expectSuccess({"convert", jpg, jpg});
    expectSuccess({"convert", jpg, dir.path("back.ppm")});
    EXPECT_EQ(pixelsOf(dir.path("back.ppm")).size(), 128u * 128 * 3);
}

TEST_F(EndToEndTest, LogLevelReachesThePlugins)
{
    REQUIRE_PLUGIN(kJpegPlugin);
    // The JPEG writer reports its output chunks at info level (4) only.
    RunResult result = quorvel({"convert", rgb, dir.path("a.jpg"), "--log-level", "4"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The line is found on stdout, so the plug-ins' log lines go to standard output rather than
    // standard error.
    EXPECT_NE(result.out.find("Write remaining"), std::string::npos) << result.out;
    result = quorvel({"convert", rgb, dir.path("b.jpg")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Without --log-level nothing is printed, so the default level stays below info.
    EXPECT_EQ(result.out, "");
}

TEST_F(EndToEndTest, ProbeShowsWhatTheExtractorsAnswer)
{
    REQUIRE_PLUGIN(kJpegPlugin);
    REQUIRE_PLUGIN(kWebpPlugin);
    expectSuccess({"convert", rgba, dir.path("a.webp")});
    RunResult result = quorvel({"probe", dir.path("a.webp")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The origin's uid, which lies between this piece and the next, is left unchecked.
    EXPECT_NE(result.out.find("shape: 45 x 29\ndata type: VEC4_UINT8\ninterpretation: RGB\nalpha: yes\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(", kind FILE (2), name \"Pellomar Extractor\"\nmetadata:\n  root\n"), std::string::npos)
        << result.out;

    expectSuccess({"convert", rgb, dir.path("a.jpg")});
    result = quorvel({"probe", dir.path("a.jpg")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("shape: 45 x 29\ndata type: VEC3_UINT8\ninterpretation: RGB\nalpha: no\nbit depth: 8\n"
                              "capabilities: READ\norigin: uid "),
              std::string::npos)
        << result.out;
    // The JPEG file reports no metadata, unlike the WebP file, which has a root node.
    EXPECT_NE(result.out.find(", kind FILE (2), name \"Tervanel Extractor\"\nmetadata: none\n"), std::string::npos)
        << result.out;
}

} // namespace
