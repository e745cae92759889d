#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include <zelmar/Access.h>
#include <zelmar/Error.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Variant.h>
#include <zelmar/Writer.h>

#include "JpegTestSupport.h"

using namespace jpegtest;

namespace {

using zelmar::ImageInterpretation;

const zelmar::DataType kGrey(zelmar::DataTypeId::UINT8);
const zelmar::DataType kRgb(zelmar::DataTypeId::VEC3_UINT8);

std::shared_ptr<zelmar::VariantDataValue> value(zelmar::VariantDataValue v)
{
    return std::make_shared<zelmar::VariantDataValue>(std::move(v));
}

std::shared_ptr<zelmar::Writer> writerTo(std::shared_ptr<zelmar::View> view,
                                         std::shared_ptr<zelmar::DataAccess> output)
{
    return writerPlugin().writerToAccessor(std::move(view), std::move(output), "JPEG");
}

Bytes writtenBytes(const zelmar::MemoryStreamAccess& stream)
{
    return stream.data();
}

// The plug-in's log lines, as spdlog's default pattern prints them.
std::vector<std::string> logLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        lines.push_back(output.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

void expectWriteLine(const std::string& line, int sourceLine, std::size_t bytes)
{
    EXPECT_TRUE(quorvel::testing::isLogLine(line, "[Tervanel] [info] [JpegWriter:" + std::to_string(sourceLine) +
                                                      "] Write remaining " + std::to_string(bytes) +
                                                      " bytes into output stream"))
        << line;
}

} // namespace

// The writer's bytes are libjpeg's with defaults, JDCT_IFAST, then the quality
// with force_baseline; they reach the stream in 4096-byte writes and one last write.
TEST(JpegWriterTest, EncodesLikeLibjpeg)
{
    struct Case {
        std::string name;
        unsigned width;
        unsigned height;
        int components;
        ImageInterpretation interpretation;
        J_COLOR_SPACE colorSpace;
        int quality; // -1: not set, 90 expected
        Bytes pixels;
    };
    const std::vector<Case> cases = {
        {"grey", 64, 32, 1, ImageInterpretation::GRAYSCALE, JCS_GRAYSCALE, -1, makePattern(64, 32, 1)},
        {"rgb odd size", 37, 23, 3, ImageInterpretation::RGB, JCS_RGB, -1, makePattern(37, 23, 3)},
        {"rgb 1x1", 1, 1, 3, ImageInterpretation::RGB, JCS_RGB, -1, makePattern(1, 1, 3)},
        {"grey 1x17", 1, 17, 1, ImageInterpretation::GRAYSCALE, JCS_GRAYSCALE, -1, makePattern(1, 17, 1)},
        {"grey one row", 33, 1, 1, ImageInterpretation::GRAYSCALE, JCS_GRAYSCALE, -1, makePattern(33, 1, 1)},
        {"no interpretation, 1 channel", 20, 12, 1, ImageInterpretation::UNDEFINED, JCS_GRAYSCALE, -1,
         makePattern(20, 12, 1)},
        {"no interpretation, 3 channels", 20, 12, 3, ImageInterpretation::UNDEFINED, JCS_RGB, -1,
         makePattern(20, 12, 3)},
        {"YUV as RGB", 20, 12, 3, ImageInterpretation::YUV, JCS_RGB, -1, makePattern(20, 12, 3)},
        {"quality 0", 40, 30, 3, ImageInterpretation::RGB, JCS_RGB, 0, makePattern(40, 30, 3)},
        {"quality 100", 40, 30, 3, ImageInterpretation::RGB, JCS_RGB, 100, makePattern(40, 30, 3)},
        {"quality 37", 40, 30, 3, ImageInterpretation::RGB, JCS_RGB, 37, makePattern(40, 30, 3)},
        {"several buffers", 300, 200, 3, ImageInterpretation::RGB, JCS_RGB, -1, makeNoise(300 * 200 * 3, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(c.width, c.height, c.components, c.interpretation, c.pixels);
        auto stream = std::make_shared<ScriptedStream>();
        auto writer = writerTo(view, stream);
        if (c.quality >= 0) {
            writer->setOption("quality", value(c.quality));
        }
        writer->write();
        const Bytes expected =
            writerReference(c.pixels, c.width, c.height, c.components, c.colorSpace, c.quality >= 0 ? c.quality : 90);
        EXPECT_EQ(writtenBytes(*stream), expected);
        EXPECT_EQ(view->regionReads, static_cast<int>(c.height));

        ASSERT_FALSE(stream->writeSizes.empty());
        EXPECT_EQ(stream->writeSizes.size(), expected.size() / 4096 + 1);
        for (std::size_t i = 0; i + 1 < stream->writeSizes.size(); ++i) {
            EXPECT_EQ(stream->writeSizes[i], 4096u);
        }
        EXPECT_EQ(stream->writeSizes.back(), expected.size() % 4096);
        // The writer released its output: only the test holds the stream.
        EXPECT_EQ(stream.use_count(), 1);
    }
}

TEST(JpegWriterTest, FileAndAccessorGiveTheSameBytes)
{
    Bytes pixels = makePattern(50, 40, 3);
    auto view = zelmar::ImageViewFactory::fromBuffer({50, 40}, kRgb, pixels.data(), pixels.size());
    auto properties = zelmar::ImageProperties::fromDataType(kRgb);
    properties->imageInfo().setInterpretation(ImageInterpretation::RGB);
    view->setProperties(properties);

    TempFile file(".jpg");
    auto toFile = writerPlugin().writerToFile(view, file.path());
    toFile->setOption("quality", value(77));
    toFile->write();
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
    auto toAccessor = writerTo(view, stream);
    toAccessor->setOption("quality", value(77));
    toAccessor->write();

    // The file is complete while the writer still lives: its stream was released.
    EXPECT_EQ(readFile(file.path()), stream->data());
    EXPECT_EQ(stream->data(), writerReference(pixels, 50, 40, 3, JCS_RGB, 77));
    EXPECT_EQ(libjpegDecode(stream->data()).width, 50u);
}

TEST(JpegWriterTest, RefusesWhatItCannotWrite)
{
    const auto rgbView = makeView(8, 8, 3, ImageInterpretation::RGB, makePattern(8, 8, 3));
    auto typed = [](zelmar::DataTypeId id) {
        const zelmar::DataType type(id);
        return std::make_shared<TestView>(zelmar::VectorX<std::uint64_t>{4, 4}, type, Bytes(4 * 4 * type.byteCount()),
                                          zelmar::ImageProperties::fromDataType(type));
    };
    struct Case {
        std::string name;
        std::shared_ptr<zelmar::View> view;
        std::shared_ptr<zelmar::DataAccess> accessor;
        std::string format;
        Outcome expected;
    };
    const auto stream = [] { return std::make_shared<zelmar::MemoryStreamAccess>(); };
    const auto randomAccess = std::make_shared<zelmar::MemoryRandomAccess>();
    const std::string notStream = "output storage does not have writing capabilities";
    const std::vector<Case> cases = {
        {"lower-case format", rgbView, stream(), "jpeg",
         {"zelmar::InvalidArgument", "Format jpeg nor supported by the Tervanel plugin"}},
        {"format first", nullptr, randomAccess, "JPG",
         {"zelmar::InvalidArgument", "Format JPG nor supported by the Tervanel plugin"}},
        {"random access", rgbView, randomAccess, "JPEG", {"quorvel::UnsupportedFormat", notStream}},
        {"accessor before view", typed(zelmar::DataTypeId::INT8), randomAccess, "JPEG",
         {"quorvel::UnsupportedFormat", notStream}},
        {"no accessor", rgbView, nullptr, "JPEG", {"quorvel::UnsupportedFormat", notStream}},
        {"no view", nullptr, stream(), "JPEG", {"zelmar::Error", "Unsupported view type"}},
        {"signed", typed(zelmar::DataTypeId::INT8), stream(), "JPEG",
         {"quorvel::UnsupportedFormat", "The image view must hold unsigned integer data"}},
        {"real", typed(zelmar::DataTypeId::FLOAT32), stream(), "JPEG",
         {"quorvel::UnsupportedFormat", "The image view must hold unsigned integer data"}},
        {"16-bit", typed(zelmar::DataTypeId::UINT16), stream(), "JPEG",
         {"quorvel::UnsupportedFormat", "The image view must hold 8 bits depth data"}},
        {"32-bit", typed(zelmar::DataTypeId::UINT32), stream(), "JPEG",
         {"quorvel::UnsupportedFormat", "The image view must hold 8 bits depth data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long viewReferences = c.view.use_count();
        const long accessorReferences = c.accessor.use_count();
        EXPECT_EQ(outcomeOf([&] { writerPlugin().writerToAccessor(c.view, c.accessor, c.format); }), c.expected);
        EXPECT_EQ(c.view.use_count(), viewReferences);
        EXPECT_EQ(c.accessor.use_count(), accessorReferences);
    }
}

TEST(JpegWriterTest, OpensTheFileBeforeCheckingTheView)
{
    TempFile file(".jpg");
    EXPECT_EQ(outcomeOf([&] { writerPlugin().writerToFile(nullptr, file.path()); }),
              (Outcome{"zelmar::Error", "Unsupported view type"}));
    FILE* created = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_TRUE(readFile(file.path()).empty());

    const auto view = makeView(8, 8, 3, ImageInterpretation::RGB, makePattern(8, 8, 3));
    EXPECT_EQ(outcomeOf([&] { writerPlugin().writerToFile(view, "/nonexistent/out.jpg"); }).kind, "zelmar::Error");
}

// What write refuses, it refuses before a byte reaches the stream; a writer writes once.
TEST(JpegWriterTest, RefusesViewsItCannotEncode)
{
    auto view = [](std::uint64_t width, std::uint64_t height, std::uint32_t channels,
                   ImageInterpretation interpretation, bool alpha) {
        const zelmar::DataType type(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, channels, 8);
        const bool small = width * height < 1000000;
        return std::make_shared<TestView>(zelmar::VectorX<std::uint64_t>{width, height}, type,
                                          Bytes(small ? width * height * channels : 0),
                                          TestView::properties(type, interpretation, alpha));
    };
    const std::string alpha = "ImageView with alpha channel is not supported.";
    struct Case {
        std::string name;
        std::shared_ptr<TestView> view;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"alpha, 4 channels", view(4, 4, 4, ImageInterpretation::RGB, true), {"quorvel::EncodingError", alpha}},
        {"alpha first", view(4, 4, 1, ImageInterpretation::GRAYSCALE, true), {"quorvel::EncodingError", alpha}},
        {"alpha before layout", view(4, 4, 2, ImageInterpretation::UNDEFINED, true), {"quorvel::EncodingError", alpha}},
        {"2 channels", view(4, 4, 2, ImageInterpretation::UNDEFINED, false),
         {"quorvel::EncodingError", "Incompatible type"}},
        {"4 channels", view(4, 4, 4, ImageInterpretation::YUV, false), {"quorvel::EncodingError", "Incompatible type"}},
        {"grey with 3 channels", view(4, 4, 3, ImageInterpretation::GRAYSCALE, false),
         {"quorvel::EncodingError", "Bogus input colorspace"}},
        {"RGB with 1 channel", view(4, 4, 1, ImageInterpretation::RGB, false),
         {"quorvel::EncodingError", "Bogus input colorspace"}},
        {"no columns", view(0, 4, 3, ImageInterpretation::RGB, false),
         {"quorvel::EncodingError", "Empty JPEG image (DNL not supported)"}},
        {"no rows", view(4, 0, 1, ImageInterpretation::GRAYSCALE, false),
         {"quorvel::EncodingError", "Empty JPEG image (DNL not supported)"}},
        {"too wide", view(70000, 1, 1, ImageInterpretation::GRAYSCALE, false),
         {"quorvel::EncodingError", "Maximum supported image dimension is 65500 pixels"}},
        {"wider than 32 bits", view(1ull << 32, 1, 1, ImageInterpretation::GRAYSCALE, false),
         {"quorvel::EncodingError", "Image size 4294967296 x 1 does not fit in 32 bits"}},
        {"higher than 32 bits", view(1, 1ull << 33, 1, ImageInterpretation::GRAYSCALE, false),
         {"quorvel::EncodingError", "Image size 1 x 8589934592 does not fit in 32 bits"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = std::make_shared<ScriptedStream>();
        // Accepted when made: the channels and the alpha flag are write's to examine.
        auto writer = writerTo(c.view, stream);
        EXPECT_EQ(outcomeOf([&] { writer->write(); }), c.expected);
        EXPECT_EQ(c.view->regionReads, 0);
        EXPECT_TRUE(stream->writeSizes.empty());
        EXPECT_EQ(outcomeOf([&] { writer->write(); }),
                  (Outcome{"quorvel::EncodingError", "write() can be called only once for Jpeg format."}));
    }
}

// Without properties a view says nothing of alpha or interpretation: its channels decide.
TEST(JpegWriterTest, EncodesViewsWithoutProperties)
{
    for (std::uint32_t channels : {1u, 3u}) {
        const Bytes pixels = makePattern(16, 9, static_cast<int>(channels));
        auto view = std::make_shared<TestView>(zelmar::VectorX<std::uint64_t>{16, 9},
                                               zelmar::DataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, channels, 8),
                                               pixels, nullptr);
        auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
        writerTo(view, stream)->write();
        EXPECT_EQ(stream->data(), writerReference(pixels, 16, 9, static_cast<int>(channels),
                                                  channels == 1 ? JCS_GRAYSCALE : JCS_RGB));
    }
}

TEST(JpegWriterTest, TakesTheQualityOption)
{
    const Bytes pixels = makePattern(24, 16, 3);
    const auto view = makeView(24, 16, 3, ImageInterpretation::RGB, pixels);
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
    auto writer = writerTo(view, stream);
    const std::string range = "Range of quality value shall be between 0 and 100";
    const std::string unknown = "Unknown option parameter. Impossible to set option";

    writer->setOption("quality", value(50));
    EXPECT_EQ(outcomeOf([&] { writer->setOption("quality", value(-1)); }), (Outcome{"zelmar::Error", range}));
    EXPECT_EQ(outcomeOf([&] { writer->setOption("quality", value(101)); }), (Outcome{"zelmar::Error", range}));
    EXPECT_EQ(outcomeOf([&] { writer->setOption("quality", value(std::numeric_limits<std::int64_t>::min())); }),
              (Outcome{"zelmar::Error", range}));
    EXPECT_EQ(outcomeOf([&] { writer->setOption("Quality", value(60)); }), (Outcome{"zelmar::Error", unknown}));
    EXPECT_EQ(outcomeOf([&] { writer->setOption("lossless", value(1)); }), (Outcome{"zelmar::Error", unknown}));
    // zelmar's own refusal of the conversion, unchanged.
    EXPECT_EQ(outcomeOf([&] { writer->setOption("quality", value("high")); }).kind, "zelmar::Error");
    EXPECT_EQ(outcomeOf([&] { writer->setOption("quality", nullptr); }).kind, "zelmar::Error");
    writer->write();
    EXPECT_EQ(stream->data(), writerReference(pixels, 24, 16, 3, JCS_RGB, 50));
    // No state test: still accepted after the write.
    writer->setOption("quality", value(10));
}

TEST(JpegWriterTest, RefusesTheIncrementalOperations)
{
    const auto view = makeView(4, 4, 1, ImageInterpretation::GRAYSCALE, makePattern(4, 4, 1));
    auto writer = writerTo(view, std::make_shared<zelmar::MemoryStreamAccess>());
    EXPECT_EQ(writer->pluginName(), "Tervanel");
    EXPECT_EQ(writer->pluginVersion(), "2.2.1");
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "after write" : "fresh");
        if (written) {
            writer->write();
        }
        EXPECT_EQ(outcomeOf([&] { writer->writeInit(); }),
                  (Outcome{"quorvel::UnsupportedOperation", "writeInit() is not supported for Jpeg format."}));
        EXPECT_EQ(outcomeOf([&] { writer->writeData(); }),
                  (Outcome{"quorvel::UnsupportedOperation", "writeData() is not supported for Jpeg format."}));
        EXPECT_EQ(outcomeOf([&] { writer->writeFinish(); }),
                  (Outcome{"quorvel::UnsupportedOperation", "writeFinish() is not supported for Jpeg format."}));
    }
    EXPECT_EQ(outcomeOf([&] { writer->write(); }),
              (Outcome{"quorvel::EncodingError", "write() can be called only once for Jpeg format."}));
}

// A stream that takes fewer bytes than offered has failed, in a full buffer and at the end.
TEST(JpegWriterTest, ReportsShortWrites)
{
    for (const auto& [width, height] : {std::pair{300u, 200u}, std::pair{8u, 8u}}) {
        const Bytes pixels = makeNoise(width * height * 3, 11);
        const std::size_t firstWrite = std::min<std::size_t>(
            4096, writerReference(pixels, width, height, 3, JCS_RGB).size());
        auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
        stream->setMaxWriteSize(100);
        auto writer = writerTo(makeView(width, height, 3, ImageInterpretation::RGB, pixels), stream);
        EXPECT_EQ(outcomeOf([&] { writer->write(); }),
                  (Outcome{"quorvel::EncodingError", "Failed to write into output stream: 100 of " +
                                                         std::to_string(firstWrite) + " bytes written"}));
        EXPECT_EQ(outcomeOf([&] { writer->write(); }).kind, "quorvel::EncodingError");
    }
}

// The exceptions of the stream and of the view reach the host unchanged.
TEST(JpegWriterTest, PassesOnTheExceptionsOfStreamAndView)
{
    const Bytes noisy = makeNoise(300 * 200 * 3, 5);
    for (int failingWrite : {1, 2, 3}) {
        auto stream = std::make_shared<ScriptedStream>();
        stream->failWriteAfter(failingWrite);
        auto writer = writerTo(makeView(300, 200, 3, ImageInterpretation::RGB, noisy), stream);
        EXPECT_EQ(outcomeOf([&] { writer->write(); }), (Outcome{"StreamFailure", "write failed on purpose"}));
        EXPECT_EQ(stream->writeSizes.size(), static_cast<std::size_t>(failingWrite - 1));
    }
    // The last write, from the end of the compression.
    auto stream = std::make_shared<ScriptedStream>();
    stream->failWriteAfter(1);
    EXPECT_EQ(outcomeOf([&] {
                  writerTo(makeView(8, 8, 1, ImageInterpretation::GRAYSCALE, makePattern(8, 8, 1)), stream)->write();
              }),
              (Outcome{"StreamFailure", "write failed on purpose"}));

    auto view = makeView(30, 20, 3, ImageInterpretation::RGB, makePattern(30, 20, 3));
    view->failOnRow = 5;
    auto writer = writerTo(view, std::make_shared<zelmar::MemoryStreamAccess>());
    EXPECT_EQ(outcomeOf([&] { writer->write(); }), (Outcome{"StreamFailure", "view read failed on purpose"}));
    EXPECT_EQ(view->regionReads, 6);
}

TEST(JpegWriterTest, LogsEveryChunkItWrites)
{
    writerPlugin().setLogLevel(4);
    ASSERT_EQ(writerPlugin().logLevel(), 4);

    const Bytes pixels = makeNoise(300 * 200 * 3, 9);
    const Bytes expected = writerReference(pixels, 300, 200, 3, JCS_RGB);
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
    auto writer = writerTo(makeView(300, 200, 3, ImageInterpretation::RGB, pixels), stream);
    ::testing::internal::CaptureStdout();
    writer->write();
    const std::vector<std::string> lines = logLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), expected.size() / 4096 + 1);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        expectWriteLine(lines[i], 272, 4096);
    }
    expectWriteLine(lines.back(), 260, expected.size() % 4096);
}

// When the compressed data fills the last buffer exactly, the end still writes
// (0 bytes) and logs.
TEST(JpegWriterTest, WritesAndLogsAnEmptyLastChunk)
{
    writerPlugin().setLogLevel(4);
    for (unsigned seed = 0; seed < 40000; ++seed) {
        const unsigned width = 40 + seed % 23;
        const Bytes pixels = makeNoise(width * 40, seed);
        const int quality = 60 + static_cast<int>(seed % 40);
        if (writerReference(pixels, width, 40, 1, JCS_GRAYSCALE, quality).size() % 4096 != 0) {
            continue;
        }
        auto stream = std::make_shared<ScriptedStream>();
        auto writer = writerTo(makeView(width, 40, 1, ImageInterpretation::GRAYSCALE, pixels), stream);
        writer->setOption("quality", value(quality));
        ::testing::internal::CaptureStdout();
        writer->write();
        const std::vector<std::string> lines = logLines(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(lines.empty());
        expectWriteLine(lines.back(), 260, 0);
        EXPECT_EQ(stream->writeSizes.back(), 0u);
        EXPECT_EQ(stream->data().size() % 4096, 0u);
        return;
    }
    GTEST_SKIP() << "no image found whose JPEG fills its last buffer exactly";
}
