/*
 * Tests the WebP writer through the plug-in's public entry points. It checks byte-for-byte
 * agreement with libwebp given the picture each colour path should build, decoding back, option
 * effects and ranges, and the order of writeInit, writeData and writeFinish. It also covers
 * refusals at construction and during writing. Most tests create a writer over a fresh memory
 * stream with writerFor, set options and call write or the three steps. The stream's bytes are
 * then compared with fixtures from WebPTestSupport.h. Failure tests also check what the writer
 * refuses afterwards and whether it has released the stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

#include "Errors.h"
#include "WebPTestSupport.h"

using namespace webptest;

namespace {

using zelmar::DataTypeId;
using zelmar::ImageInterpretation;

struct Output {
    // The test keeps its own reference so it can read the bytes afterwards; use_count on this
    // pointer shows whether the writer still holds the stream.
    std::shared_ptr<zelmar::MemoryStreamAccess> stream = std::make_shared<zelmar::MemoryStreamAccess>();
    std::shared_ptr<zelmar::Writer> writer;
};

Output writerFor(std::shared_ptr<zelmar::ImageView> view)
{
    Output output;
    output.writer = writerPlugin().writerToAccessor(std::move(view), output.stream, "WEBP");
    return output;
}

Bytes encodeWithPlugin(std::shared_ptr<zelmar::ImageView> view,
                       const std::vector<std::pair<std::string, zelmar::VariantDataValue>>& options = {})
{
    Output output = writerFor(std::move(view));
    // Options are applied in order before write(), so when a key repeats, the last accepted value
    // wins.
    for (const auto& [key, value] : options) {
        output.writer->setOption(key, std::make_shared<zelmar::VariantDataValue>(value));
    }
    output.writer->write();
    return output.stream->data();
}

WebPBitstreamFeatures features(const Bytes& file)
{
    WebPBitstreamFeatures result;
    // EXPECT rather than ASSERT, so a file libwebp cannot parse is reported and the test goes on.
    // In the returned features, format 1 means a lossy bitstream and 2 a lossless one.
    EXPECT_EQ(WebPGetFeatures(file.data(), file.size(), &result), VP8_STATUS_OK);
    return result;
}

// libwebp's own encoding of a picture that `fill` sets up, with the writer's
// default configuration changed by `configure`.
Bytes libwebpEncode(int width, int height, const std::function<void(WebPPicture&)>& fill,
                    const std::function<void(WebPConfig&)>& configure = {})
{
    WebPConfig config;
    // These values must match the writer's defaults (preset at quality 60, lossless, method 3,
    // alpha compression on, alpha quality 100). The comparisons below are byte for byte, so any
    // change to the writer's defaults must be mirrored here.
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 60);
    config.lossless = 1;
    config.method = 3;
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    if (configure) {
        configure(config);
    }
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = width;
    picture.height = height;
    fill(picture);
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    // WebPMemoryWrite appends each chunk the encoder emits into memory, which is copied into bytes
    // after the picture is freed.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    const bool ok = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    Bytes bytes(memory.mem, memory.mem + memory.size);
    WebPMemoryWriterClear(&memory);
    // Checked only after cleanup, so the memory writer is cleared whether or not encoding
    // succeeded.
    EXPECT_TRUE(ok);
    return bytes;
}

// Exact messages the writer throws for out-of-order calls; throwsWith compares them character for
// character.
const char* const kSetOptionRefused = "Calling setOption whereas header has already been written.";
const char* const kWriteInitRefused = "Calling writeInit() whereas header has already been written.";
const char* const kWriteDataRefused = "Writing data whereas header has not been written yet.";
const char* const kWriteFinishRefused = "Finishing file whereas data have not been written yet.";

} // namespace

TEST(WebPWriter, LosslessByDefaultRoundTripsRgbAndRgba)
{
    // A 1×1 image and the 64×2 strip cover the smallest picture and a very flat one, and 37×23
    // gives odd sizes.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{64, 2}}) {
        const Bytes rgb = pattern(width, height, 3);
        const Bytes file = encodeWithPlugin(rgbView(width, height, false));
        EXPECT_EQ(features(file).format, 2) << "lossless bitstream";
        EXPECT_EQ(libwebpDecode(file, false), rgb);

        const Bytes rgba = pattern(width, height, 4);
        const Bytes decoded = libwebpDecode(encodeWithPlugin(rgbView(width, height, true)), true);
        ASSERT_EQ(decoded.size(), rgba.size());
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            // Fully transparent pixels are checked only for alpha 0, because the lossless encoder
            // may change the colour under them when the config's exact flag is left at its
            // default.
            if (rgba[i + 3] != 0) {
                ASSERT_TRUE(std::equal(rgba.begin() + i, rgba.begin() + i + 4, decoded.begin() + i)) << "pixel " << i / 4;
            } else {
                ASSERT_EQ(decoded[i + 3], 0);
            }
        }
    }
}

TEST(WebPWriter, ReadsBackThroughTheExtractor)
{
    const auto view = rgbView(19, 14, true);
    const Bytes file = encodeWithPlugin(view);
    const auto back = std::dynamic_pointer_cast<zelmar::ImageView>(
        extractorPlugin().extractorFromAccessor(memoryStream(file), "WEBP"));
    EXPECT_EQ(back->dataType(), DataTypeId::VEC4_UINT8);
    // The extractor's pixels must equal libwebp's own RGBA decode of the same file.
    EXPECT_EQ(readAll(*back, Region::createFullRegion(back->shape())), libwebpDecode(file, true));
}

TEST(WebPWriter, EachPathHandsLibwebpTheExpectedPicture)
{
    // Both sizes are odd, so chroma planes are (9+1)/2 × (7+1)/2 = 5 × 4 and the tests exercise
    // rounding up.
    const int w = 9, h = 7;
    // RGB: 0xAARRGGBB words.
    {
        const Bytes rgba = pattern(w, h, 4);
        std::vector<std::uint32_t> argb(w * h);
        for (int i = 0; i < w * h; ++i) {
            // Each word is 0xAARRGGBB, so RGBA (1,2,3,4) becomes 0x04010203.
            argb[i] = std::uint32_t(rgba[4 * i + 3]) << 24 | rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2];
        }
        const auto fill = [&](WebPPicture& p) {
            p.use_argb = 1;
            p.argb = argb.data();
            p.argb_stride = w;
        };
        EXPECT_EQ(encodeWithPlugin(rgbView(w, h, true)), libwebpEncode(w, h, fill));
        // The lossy case starts from the same ARGB words, so libwebp does the RGB-to-YUV
        // conversion in both encoders.
        EXPECT_EQ(encodeWithPlugin(rgbView(w, h, true), {{"lossless", 0}}),
                  libwebpEncode(w, h, fill, [](WebPConfig& c) { c.lossless = 0; }));
    }
    // YUV: channel 0 full size, channels 1 and 2 at every other sample, channel 3 alpha.
    for (bool alpha : {false, true}) {
        const int channels = alpha ? 4 : 3;
        const Bytes pixels = pattern(w, h, channels, 5);
        Bytes y, u, v, a;
        for (int row = 0; row < h; ++row) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = &pixels[(row * w + x) * channels];
                y.push_back(p[0]);
                if (alpha) {
                    a.push_back(p[3]);
                }
                // Chroma comes from the pixel at each even row and even column; for 9×7 that is 5
                // × 4 = 20 samples per plane.
                if (row % 2 == 0 && x % 2 == 0) {
                    u.push_back(p[1]);
                    v.push_back(p[2]);
                }
            }
        }
        const auto fill = [&](WebPPicture& p) {
            p.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
            p.y = y.data();
            p.u = u.data();
            p.v = v.data();
            p.y_stride = w;
            p.uv_stride = (w + 1) / 2;
            if (alpha) {
                p.a = a.data();
                p.a_stride = w;
            }
        };
        const auto view = makeView(w, h, alpha ? DataTypeId::VEC4_UINT8 : DataTypeId::VEC3_UINT8,
                                   ImageInterpretation::YUV, alpha, pixels);
        EXPECT_EQ(encodeWithPlugin(view), libwebpEncode(w, h, fill)) << "alpha " << alpha;
        // Quality is passed as a double; the matching libwebp config changes the same two fields
        // and keeps every other default.
        EXPECT_EQ(encodeWithPlugin(view, {{"lossless", 0}, {"quality", 75.0}}),
                  libwebpEncode(w, h, fill, [](WebPConfig& c) {
                      c.lossless = 0;
                      c.quality = 75;
                  }))
            << "alpha " << alpha;
    }
    // Grey: luma with neutral chroma, alpha from channel 1.
    for (bool alpha : {false, true}) {
        const int channels = alpha ? 2 : 1;
        const Bytes pixels = pattern(w, h, channels, 9);
        Bytes y, a;
        for (int i = 0; i < w * h; ++i) {
            y.push_back(pixels[i * channels]);
            if (alpha) {
                a.push_back(pixels[i * channels + 1]);
            }
        }
        // The neutral chroma is 5 × 4 = 20 bytes of 128, and both U and V point at it.
        Bytes chroma(((w + 1) / 2) * ((h + 1) / 2), 128);
        const auto fill = [&](WebPPicture& p) {
            p.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
            p.y = y.data();
            p.u = chroma.data();
            p.v = chroma.data();
            p.y_stride = w;
            p.uv_stride = (w + 1) / 2;
            if (alpha) {
                p.a = a.data();
                p.a_stride = w;
            }
        };
        // A grey view and an undefined one with the same channels must produce the same bytes,
        // because both take the grey path.
        for (ImageInterpretation interpretation : {ImageInterpretation::GRAYSCALE, ImageInterpretation::UNDEFINED}) {
            const auto view = makeView(w, h, alpha ? DataTypeId::VEC2_UINT8 : DataTypeId::UINT8, interpretation,
                                       alpha, pixels);
            EXPECT_EQ(encodeWithPlugin(view), libwebpEncode(w, h, fill)) << "alpha " << alpha;
        }
        // The decoded grey is neutral.
        const Bytes decoded = libwebpDecode(
            encodeWithPlugin(makeView(w, h, DataTypeId::UINT8, ImageInterpretation::GRAYSCALE, false, y)), false);
        for (std::size_t i = 0; i < decoded.size(); i += 3) {
            // With chroma fixed at 128, every decoded pixel must have equal R, G and B.
            ASSERT_EQ(decoded[i], decoded[i + 1]);
            ASSERT_EQ(decoded[i], decoded[i + 2]);
        }
    }
}

TEST(WebPWriter, OptionsChangeTheEncoder)
{
    const auto view = rgbView(48, 40, true);
    const Bytes lossless = encodeWithPlugin(view);
    const Bytes lossy = encodeWithPlugin(view, {{"lossless", 0}});
    EXPECT_EQ(features(lossless).format, 2);
    EXPECT_EQ(features(lossy).format, 1);
    // Setting lossless to 1 explicitly gives the same file as the default.
    EXPECT_EQ(lossless, encodeWithPlugin(view, {{"lossless", 1}}));

    EXPECT_LT(encodeWithPlugin(view, {{"lossless", 0}, {"quality", 5.0}}).size(),
              encodeWithPlugin(view, {{"lossless", 0}, {"quality", 95.0}}).size());
    // Method 0 and method 6 must give different bytes, which shows the option reaches the encoder.
    EXPECT_NE(encodeWithPlugin(view, {{"method", 0}}), encodeWithPlugin(view, {{"method", 6}}));

    // The ALPH chunk's header byte keeps the compression method in its low bits.
    const auto alphHeader = [](const Bytes& file) {
        // Walks the RIFF chunks starting after the 12-byte file header. Each chunk has a 4-byte
        // tag, a 4-byte little-endian size and a payload padded to an even length. A chunk of size
        // 5 at offset 12 is followed by one at 12 + 8 + 5 + 1 = 26. The function returns the first
        // payload byte of ALPH, or -1 when there is no such chunk.
        for (std::size_t i = 12; i + 8 < file.size();) {
            const std::string tag(file.begin() + i, file.begin() + i + 4);
            const std::uint32_t size = file[i + 4] | file[i + 5] << 8 | file[i + 6] << 16 | file[i + 7] << 24;
            if (tag == "ALPH") {
                return int(file[i + 8]);
            }
            i += 8 + size + (size & 1);
        }
        return -1;
    };
    // In the low two bits, 1 means lossless-compressed alpha and 0 means uncompressed.
    EXPECT_EQ(alphHeader(lossy) & 3, 1);
    EXPECT_EQ(alphHeader(encodeWithPlugin(view, {{"lossless", 0}, {"alpha_compression", 0}})) & 3, 0);
    // A non-zero value such as 5 behaves exactly like the default, so any non-zero value turns
    // compression on.
    EXPECT_EQ(alphHeader(encodeWithPlugin(view, {{"lossless", 0}, {"alpha_compression", 5}})), alphHeader(lossy));

    // Alpha stays exact at alpha quality 100 and is quantised below.
    const Bytes source = pattern(48, 40, 4);
    const auto alphaOf = [](const Bytes& rgba) {
        Bytes alpha;
        for (std::size_t i = 3; i < rgba.size(); i += 4) {
            alpha.push_back(rgba[i]);
        }
        return alpha;
    };
    // At the default alpha quality of 100, alpha survives exactly even in a lossy file.
    EXPECT_EQ(alphaOf(libwebpDecode(lossy, true)), alphaOf(source));
    EXPECT_NE(alphaOf(libwebpDecode(encodeWithPlugin(view, {{"lossless", 0}, {"alpha_quality", 0}}), true)),
              alphaOf(source));

    // Lossy colour of a smooth image stays close.
    Bytes rgb;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 48; ++x) {
            // A smooth gradient: R goes up to 235, G up to 234 and B ranges from 100 to 185, so
            // lossy error stays small.
            rgb.insert(rgb.end(), {std::uint8_t(x * 5), std::uint8_t(y * 6), std::uint8_t(100 + x + y)});
        }
    }
    const Bytes decoded = libwebpDecode(
        encodeWithPlugin(makeView(48, 40, DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, false, rgb),
                         {{"lossless", 0}, {"quality", 95.0}}),
        false);
    double error = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        error += std::abs(int(decoded[i]) - int(rgb[i]));
    }
    // The mean absolute error per sample must be below 4 at quality 95.
    EXPECT_LT(error / rgb.size(), 4.0);
}

TEST(WebPWriter, OptionRanges)
{
    using V = zelmar::VariantDataValue;
    struct Case {
        const char* key;
        V value;
        const char* refusal; // nullptr: accepted
    };
    const char* quality =
        "Quality should be between 0 (lossy: smallest, lossless: fastest) and 100 (lossy: largest, lossless: "
        "slowest/best)";
    const char* method = "Method should be between 0 (fast) and 6 (slower-better)";
    const char* alphaQuality = "Alpha quality should be between 0 (smallest size) and 100 (lossless)";
    const char* unknown = "Unknown option parameter. Impossible to set option";
    // Quality accepts integers as well as doubles and refuses NaN and infinity. Method and alpha
    // quality have inclusive ranges. Alpha compression and lossless accept any integer at this
    // point; lossless is checked later. Keys must match exactly: case and a trailing space both
    // count.
    const Case cases[] = {
        {"quality", V(0.0), nullptr},
        {"quality", V(100.0), nullptr},
        {"quality", V(std::int64_t(50)), nullptr},
        {"quality", V(100.5), quality},
        {"quality", V(-0.1), quality},
        {"quality", V(std::numeric_limits<double>::quiet_NaN()), quality},
        {"quality", V(std::numeric_limits<double>::infinity()), quality},
        {"method", V(0), nullptr},
        {"method", V(6), nullptr},
        {"method", V(7), method},
        {"method", V(-1), method},
        {"method", V(std::numeric_limits<std::int64_t>::min()), method},
        {"alpha_quality", V(0), nullptr},
        {"alpha_quality", V(100), nullptr},
        {"alpha_quality", V(101), alphaQuality},
        {"alpha_quality", V(-1), alphaQuality},
        {"alpha_compression", V(0), nullptr},
        {"alpha_compression", V(-7), nullptr},
        {"lossless", V(2), nullptr},
        {"lossless", V(-5), nullptr},
        {"Quality", V(50), unknown},
        {"", V(50), unknown},
        {"lossless ", V(1), unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh writer for each case, so an accepted value cannot affect a later case.
        const Output output = writerFor(rgbView(4, 4, false));
        const auto value = std::make_shared<V>(c.value);
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(output.writer->setOption(c.key, value));
        } else {
            EXPECT_TRUE(throwsWith<zelmar::Error>([&] { output.writer->setOption(c.key, value); }, c.refusal));
        }
    }

    // A refused value leaves the configuration as it was.
    const auto view = rgbView(16, 16, false);
    const Output output = writerFor(view);
    output.writer->setOption("lossless", std::make_shared<V>(0));
    output.writer->setOption("quality", std::make_shared<V>(30.0));
    EXPECT_THROW(output.writer->setOption("quality", std::make_shared<V>(101.0)), zelmar::Error);
    EXPECT_THROW(output.writer->setOption("method", std::make_shared<V>(9)), zelmar::Error);
    // A value of the wrong type ("high") is refused like an out-of-range one, and the earlier
    // settings survive all three refusals.
    EXPECT_THROW(output.writer->setOption("quality", std::make_shared<V>("high")), zelmar::Error);
    output.writer->write();
    // The result must match a writer given only lossless 0 and quality 30, which proves nothing
    // from the refused calls stuck.
    EXPECT_EQ(output.stream->data(), encodeWithPlugin(view, {{"lossless", 0}, {"quality", 30.0}}));
}

TEST(WebPWriter, LosslessOutsideZeroAndOneIsRefusedByWriteInit)
{
    using V = zelmar::VariantDataValue;
    // 1<<32 and 0x100000001 have low 32 bits of 0 and 1, so their refusal shows the value is
    // checked before any narrowing to a 32-bit int.
    const V refused[] = {V(2), V(-1), V(std::int64_t(1) << 32), V(std::int64_t(0x100000001)),
                         V(std::numeric_limits<std::int64_t>::min())};
    for (const V& value : refused) {
        const Output output = writerFor(rgbView(5, 5, false));
        output.writer->setOption("lossless", std::make_shared<V>(value));
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { output.writer->writeInit(); },
                                              "Webp Configuration not correctly initialized"));
        // write() is refused with writeInit's message, so the whole-file write runs the same check
        // first.
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { output.writer->write(); },
                                              "Webp Configuration not correctly initialized"));
        // Still CREATED: options can be corrected.
        output.writer->setOption("lossless", std::make_shared<V>(0));
        output.writer->write();
        EXPECT_EQ(features(output.stream->data()).format, 1);
    }
}

TEST(WebPWriter, StateRefusals)
{
    const auto value = std::make_shared<zelmar::VariantDataValue>(50);
    {
        Output o = writerFor(rgbView(4, 3, false));
        // writeData before writeInit is refused.
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeData(); }, kWriteDataRefused));
        o.writer->writeInit();
        EXPECT_TRUE(o.stream->data().empty()) << "writeInit writes nothing";
        for (const char* key : {"quality", "nonsense"}) {
            // After writeInit, even an unknown key is refused with the state message, so the state
            // check comes before the key lookup.
            EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->setOption(key, value); }, kSetOptionRefused));
        }
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeInit(); }, kWriteInitRefused));
        // write() on an initialised writer fails at its own writeInit step.
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->write(); }, kWriteInitRefused));
        o.writer->writeData();
        EXPECT_FALSE(o.stream->data().empty());
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeData(); }, kWriteDataRefused));
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->setOption("quality", value); }, kSetOptionRefused));
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeInit(); }, kWriteInitRefused));
        o.writer->writeFinish();
        // After writeFinish only the test's Output still holds the stream, so the writer keeps no
        // reference to it.
        EXPECT_EQ(o.stream.use_count(), 1) << "the output is released when done";
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->write(); }, kWriteInitRefused));
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeData(); }, kWriteDataRefused));
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeFinish(); }, kWriteFinishRefused));
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->setOption("quality", value); }, kSetOptionRefused));
        EXPECT_EQ(o.writer->pluginName(), "Pellomar");
        EXPECT_EQ(o.writer->pluginVersion(), "1.3.1");
    }
    {
        // A refused writeFinish releases the output and keeps the state.
        Output o = writerFor(rgbView(4, 3, false));
        // Even when refused, writeFinish drops the writer's reference to the stream but leaves the
        // state unchanged, so options and writeInit are still accepted.
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeFinish(); }, kWriteFinishRefused));
        EXPECT_EQ(o.stream.use_count(), 1);
        o.writer->setOption("quality", value);
        o.writer->writeInit();
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeFinish(); }, kWriteFinishRefused));
        // With no output left, the encoder's write fails.
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { o.writer->writeData(); },
                                              "Error occured during encoding: 'error while flushing bytes'"));
        EXPECT_TRUE(o.stream->data().empty());
    }
}

TEST(WebPWriter, IncrementalCallsAndFileWriteGiveTheSameBytes)
{
    TempDir dir;
    for (bool alpha : {false, true}) {
        const auto view = rgbView(29, 31, alpha);
        // The reference file; incremental calls and both file writers must reproduce it exactly.
        const Bytes whole = encodeWithPlugin(view);

        Output incremental = writerFor(view);
        incremental.writer->writeInit();
        incremental.writer->writeData();
        incremental.writer->writeFinish();
        EXPECT_EQ(incremental.stream->data(), whole);

        const std::string path = dir.file(alpha ? "a.webp" : "b.webp");
        writerPlugin().writerToFile(view, path)->write();
        EXPECT_EQ(readFile(path), whole);

        const std::string path2 = dir.file(alpha ? "c.webp" : "d.webp");
        {
            const auto writer = writerPlugin().writerToFile(view, path2);
            writer->writeInit();
            writer->writeData();
            writer->writeFinish();
        }
        EXPECT_EQ(readFile(path2), whole);
    }
}

TEST(WebPWriter, ConstructionRefusalsInOrder)
{
    const auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
    const auto view = rgbView(3, 3, false);
    // The format must be exactly "WEBP": case, a trailing space, empty and other formats are all
    // refused, even before the null view and stream are looked at.
    for (const char* format : {"webp", "WEBP ", "", "JPEG"}) {
        EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>(
            [&] { writerPlugin().writerToAccessor(nullptr, nullptr, format); },
            std::string("Format ") + format + " not supported by the plugin Pellomar"));
    }
    const char* noStream = "output storage does not have writing capabilities";
    // Checked next: a null stream and a random-access memory target both lack stream writing and
    // are refused with the same message.
    EXPECT_TRUE(throwsWith<quorvel::UnsupportedFormat>([&] { writerPlugin().writerToAccessor(nullptr, nullptr, "WEBP"); },
                                                       noStream));
    EXPECT_TRUE(throwsWith<quorvel::UnsupportedFormat>(
        [&] { writerPlugin().writerToAccessor(nullptr, std::make_shared<zelmar::MemoryRandomAccess>(), "WEBP"); },
        noStream));
    // Only with a writable stream does the null view reach the view check, which fixes the order
    // of the checks.
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { writerPlugin().writerToAccessor(nullptr, stream, "WEBP"); },
                                          "Unsupported view type"));
    // A three-dimensional image without a channel axis.
    auto volume = zelmar::ImageViewFactory::allocate({2, 2, 2}, DataTypeId::UINT8);
    auto volumeProperties = zelmar::ImageProperties::fromDataType(DataTypeId::UINT8);
    volumeProperties->imageInfo().setAxesInterpretation(zelmar::ImageTypeId::VOLUME);
    volume->setProperties(volumeProperties);
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { writerPlugin().writerToAccessor(volume, stream, "WEBP"); },
                                          "Unsupported image dimension"));

    struct TypeCase {
        zelmar::DataType type;
        const char* text;
    };
    // A 16-bit, signed, float, five-channel or vector-16-bit element is each refused, and the
    // message names the type.
    const TypeCase types[] = {
        {DataTypeId::UINT16, "Unsupported data type UINT16"},
        {DataTypeId::INT8, "Unsupported data type INT8"},
        {DataTypeId::FLOAT32, "Unsupported data type FLOAT32"},
        {zelmar::DataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, 5, 8), "Unsupported data type VEC5_UINT8"},
        {DataTypeId::VEC3_UINT16, "Unsupported data type VEC3_UINT16"},
    };
    for (const TypeCase& c : types) {
        // No pixels are given, because construction refuses on the type alone.
        const auto typed = makeView(2, 2, c.type, ImageInterpretation::RGB, false, {});
        EXPECT_TRUE(throwsWith<quorvel::UnsupportedFormat>(
            [&] { writerPlugin().writerToAccessor(typed, stream, "WEBP"); }, c.text));
    }

    // Three channels with no interpretation are refused at construction, while two channels with
    // none are accepted and later go down the grey path.
    const auto undefined3 = makeView(2, 2, DataTypeId::VEC3_UINT8, ImageInterpretation::UNDEFINED, false, {});
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { writerPlugin().writerToAccessor(undefined3, stream, "WEBP"); },
                                          "Cannot determine colorspace to apply"));
    const auto undefined2 = makeView(2, 2, DataTypeId::VEC2_UINT8, ImageInterpretation::UNDEFINED, false, {});
    EXPECT_NO_THROW(writerPlugin().writerToAccessor(undefined2, stream, "WEBP"));
    // Depths below 8 pass the check as well.
    const auto fourBit = makeView(2, 2, zelmar::DataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, 1, 4),
                                  ImageInterpretation::GRAYSCALE, false, {});
    // A 4-bit single channel is accepted and written in full.
    EXPECT_NO_THROW(writerPlugin().writerToAccessor(fourBit, stream, "WEBP")->write());

    // Every writer made in this test has been refused or destroyed, and none kept the stream
    // alive.
    EXPECT_EQ(stream.use_count(), 1) << "refused writers keep no reference";
}

TEST(WebPWriter, PathWriterOpensItsFileBeforeChecking)
{
    TempDir dir;
    const std::string path = dir.file("refused.webp");
    const auto view = makeView(2, 2, DataTypeId::UINT16, ImageInterpretation::GRAYSCALE, false, {});
    // The file is created before the data type is checked, so it still exists after the refusal.
    EXPECT_THROW(writerPlugin().writerToFile(view, path), quorvel::UnsupportedFormat);
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    // A path inside a missing directory fails when the file is opened.
    EXPECT_THROW(writerPlugin().writerToFile(view, dir.file("missing/x.webp")), zelmar::Error);
}

TEST(WebPWriter, ChannelCountsThatDoNotFitTheirPathAreRefused)
{
    struct Case {
        zelmar::DataType type;
        ImageInterpretation interpretation;
        bool alpha;
        bool accepted;
    };
    // RGB accepts exactly 3 channels without alpha or 4 with it. YUV and grey accept more channels
    // than they use (VEC4 YUV without alpha, VEC2 grey without alpha) but refuse too few for the
    // alpha flag.
    const Case cases[] = {
        {DataTypeId::UINT8, ImageInterpretation::RGB, false, false},
        {DataTypeId::VEC4_UINT8, ImageInterpretation::RGB, false, false},
        {DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, true, false},
        {DataTypeId::VEC2_UINT8, ImageInterpretation::YUV, false, false},
        {DataTypeId::VEC3_UINT8, ImageInterpretation::YUV, true, false},
        {DataTypeId::UINT8, ImageInterpretation::GRAYSCALE, true, false},
        {DataTypeId::UINT8, ImageInterpretation::UNDEFINED, true, false},
        {DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, false, true},
        {DataTypeId::VEC4_UINT8, ImageInterpretation::RGB, true, true},
        {DataTypeId::VEC4_UINT8, ImageInterpretation::YUV, false, true},
        {DataTypeId::VEC2_UINT8, ImageInterpretation::GRAYSCALE, false, true},
        {DataTypeId::VEC4_UINT8, ImageInterpretation::GRAYSCALE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toString() + " interpretation " + std::to_string(int(c.interpretation)) + " alpha " +
                     std::to_string(c.alpha));
        Output o = writerFor(makeView(5, 4, c.type, c.interpretation, c.alpha, {}));
        // These counts pass construction and writeInit; the refusal comes only from writeData.
        o.writer->writeInit();
        if (c.accepted) {
            EXPECT_NO_THROW(o.writer->writeData());
        } else {
            EXPECT_TRUE(throwsWith<quorvel::UnsupportedFormat>([&] { o.writer->writeData(); },
                                                               "Unsupported data type " + c.type.toString()));
            // A refused writeData leaves the stream empty.
            EXPECT_TRUE(o.stream->data().empty());
        }
    }
}

TEST(WebPWriter, DimensionsBeyondLibwebpAreRefusedBeforeAnyPlane)
{
    const char* message = "Error occured during encoding: 'picture has invalid width/height'";
    // Width or height 16384 is refused, as are zero sizes. 2^32 + 1 is refused too, even though it
    // would read as 1 if narrowed to 32 bits.
    for (const Shape& shape : {Shape({16384, 1}), Shape({1, 16384}), Shape({0, 3}), Shape({3, 0}),
                               Shape({(1ull << 32) + 1, 1})}) {
        // A view that claims the size but whose pixels are never read.
        auto view = zelmar::ImageViewFactory::allocate({1, 1}, DataTypeId::UINT8);
        struct Claimed : zelmar::ImageView {
            Shape claimed;
            std::shared_ptr<zelmar::ImageView> inner;
            // Extension and properties come from the 1×1 inner view; only the shape is faked.
            std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override { return inner->extension(id); }
            zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override { return zelmar::ImageCapability::READ; }
            const Shape& shape() const override { return claimed; }
            zelmar::DataType dataType() const override { return DataTypeId::UINT8; }
            std::shared_ptr<const zelmar::ImageProperties> properties() const override { return inner->properties(); }
            std::shared_ptr<zelmar::MetadataNode> metadata() const override { return nullptr; }
            // Throwing here would replace the expected message, so a passing test proves the size
            // check runs before any pixel is read.
            void readRegion(const Region&, void*) override { throw std::logic_error("pixels read"); }
        };
        auto claimed = std::make_shared<Claimed>();
        claimed->claimed = shape;
        claimed->inner = view;
        Output o = writerFor(claimed);
        o.writer->writeInit();
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { o.writer->writeData(); }, message));
        // After a size refusal writeFinish is still refused, so the failed writeData did not count
        // as data written.
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeFinish(); }, kWriteFinishRefused));
    }
    // The real thing, once: a 16384-wide grey view through write().
    Output o = writerFor(makeView(16384, 1, DataTypeId::UINT8, ImageInterpretation::GRAYSCALE, false, {}));
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { o.writer->write(); }, message));
    // write() itself moved the writer past its initial state, so a later writeInit is refused.
    EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeInit(); }, kWriteInitRefused));
    // 16383 is fine.
    Output edge = writerFor(makeView(16383, 1, DataTypeId::UINT8, ImageInterpretation::GRAYSCALE, false, {}));
    // 16383, libwebp's largest dimension, is accepted.
    EXPECT_NO_THROW(edge.writer->write());
}

TEST(WebPWriter, ShortWriteFailsAndARetryEncodesTheSameImage)
{
    for (bool alpha : {false, true}) {
        const auto view = rgbView(21, 13, alpha);
        const Bytes reference = encodeWithPlugin(view);
        Output o = writerFor(view);
        // A limit of 1 lets the first byte through and makes the next write fail, which surfaces
        // as the flushing error.
        o.stream->setMaxWriteSize(1);
        EXPECT_TRUE(throwsWith<zelmar::Error>([&] { o.writer->write(); },
                                              "Error occured during encoding: 'error while flushing bytes'"));
        const std::size_t leftOver = o.stream->data().size();
        EXPECT_EQ(leftOver, 1u) << "bytes written before the failure stay";
        EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeFinish(); }, kWriteFinishRefused));

        Output retry = writerFor(view);
        retry.stream->setMaxWriteSize(1);
        retry.writer->writeInit();
        EXPECT_THROW(retry.writer->writeData(), zelmar::Error);
        // A limit of 0 lifts the restriction, and writeData may then run again after its own
        // failure.
        retry.stream->setMaxWriteSize(0);
        retry.writer->writeData();
        retry.writer->writeFinish();
        const Bytes& written = retry.stream->data();
        // The retry encodes the whole image from the start: the stream holds the single byte left
        // over from the failed attempt, then an exact copy of the reference file.
        ASSERT_EQ(written.size(), reference.size() + 1);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), written.begin() + 1));
    }
}

TEST(WebPWriter, StreamExceptionReachesTheCallerUnchanged)
{
    class FailingStream : public zelmar::MemoryStreamAccess {
    public:
        std::uint64_t write(std::uint64_t, const void*) override { throw std::out_of_range("disk is full"); }
    };
    Output o;
    o.stream = std::make_shared<FailingStream>();
    o.writer = writerPlugin().writerToAccessor(rgbView(10, 10, true), o.stream, "WEBP");
    o.writer->writeInit();
    // An exception thrown by the stream reaches the caller with its own type and message, not
    // wrapped in an encoding error.
    EXPECT_TRUE(throwsWith<std::out_of_range>([&] { o.writer->writeData(); }, "disk is full"));
    // After a stream exception the writer has not reached the finished-data state, so writeFinish
    // is refused.
    EXPECT_TRUE(throwsWith<quorvel::EncodingError>([&] { o.writer->writeFinish(); }, kWriteFinishRefused));

    Output z;
    class ZelmarFailingStream : public zelmar::MemoryStreamAccess {
    public:
        std::uint64_t write(std::uint64_t, const void*) override { throw zelmar::InvalidArgument("closed"); }
    };
    z.stream = std::make_shared<ZelmarFailingStream>();
    z.writer = writerPlugin().writerToAccessor(rgbView(10, 10, false), z.stream, "WEBP");
    // The same holds for a zelmar exception thrown by the stream: write() passes it on as
    // InvalidArgument unchanged.
    EXPECT_TRUE(throwsWith<zelmar::InvalidArgument>([&] { z.writer->write(); }, "closed"));
}

TEST(WebPWriter, ViewWithoutPropertiesIsGreyWithoutAlpha)
{
    struct Bare : zelmar::ImageView {
        std::shared_ptr<zelmar::ImageView> inner;
        std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override { return inner->extension(id); }
        zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override { return zelmar::ImageCapability::READ; }
        const Shape& shape() const override { return inner->shape(); }
        zelmar::DataType dataType() const override { return inner->dataType(); }
        std::shared_ptr<const zelmar::ImageProperties> properties() const override { return nullptr; }
        std::shared_ptr<zelmar::MetadataNode> metadata() const override { return nullptr; }
        void readRegion(const Region& region, void* destination) override { inner->readRegion(region, destination); }
    };
    const Bytes grey = pattern(6, 5, 2);
    auto bare = std::make_shared<Bare>();
    // The inner view claims grey with alpha, but Bare hides those properties from the writer.
    bare->inner = makeView(6, 5, DataTypeId::VEC2_UINT8, ImageInterpretation::GRAYSCALE, true, grey);
    const Bytes file = encodeWithPlugin(bare);
    // Without properties the view counts as having no alpha, and the file equals that of an
    // undefined two-channel view without alpha.
    EXPECT_FALSE(features(file).has_alpha);
    EXPECT_EQ(file,
              encodeWithPlugin(makeView(6, 5, DataTypeId::VEC2_UINT8, ImageInterpretation::UNDEFINED, false, grey)));
    // Three channels without properties have no colour space.
    bare->inner = rgbView(6, 5, false);
    // Three channels without properties are refused at construction, inside encodeWithPlugin.
    EXPECT_TRUE(throwsWith<zelmar::Error>([&] { encodeWithPlugin(bare); }, "Cannot determine colorspace to apply"));
}

TEST(WebPWriter, UnfinishedWritersLeaveNothingAllocated)
{
    // libwebp allocates inside the picture while it converts (lossy from ARGB,
    // lossless from YUV); a writer that never finishes must still free it.
    const std::shared_ptr<zelmar::ImageView> views[] = {
        rgbView(17, 9, true),
        makeView(17, 9, DataTypeId::VEC4_UINT8, ImageInterpretation::YUV, true, pattern(17, 9, 4)),
        makeView(17, 9, DataTypeId::VEC2_UINT8, ImageInterpretation::GRAYSCALE, true, pattern(17, 9, 2)),
    };
    for (const auto& view : views) {
        // Each view is run both lossy and lossless, so both directions of libwebp's in-picture
        // conversion occur.
        for (int lossless : {0, 1}) {
            Output done = writerFor(view);
            done.writer->setOption("lossless", std::make_shared<zelmar::VariantDataValue>(lossless));
            done.writer->writeInit();
            done.writer->writeData();
            // Destroyed after writeData without writeFinish.
            done.writer.reset();

            Output failed = writerFor(view);
            failed.writer->setOption("lossless", std::make_shared<zelmar::VariantDataValue>(lossless));
            failed.stream->setMaxWriteSize(1);
            EXPECT_THROW(failed.writer->write(), zelmar::Error);
            // Destroyed after a failed write; beyond the expected throw, nothing in this test
            // asserts anything about memory.
            failed.writer.reset();
        }
    }
}
