// Each benchmark runs one operation through a loaded plug-in library (the way a
// host does) and the same operation with libjpeg or libwebp called directly,
// with the same settings on the same bytes, alternating which goes first. The
// benchmark's own time is the plug-in's; the counters carry both sides and
// their ratio, and "identical" tells whether both gave the same result.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <zelmar/Access.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Region.h>
#include <zelmar/Variant.h>

#include "Content.h"
#include "DirectJpeg.h"
#include "PluginTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Every generated picture and every buffer in these benchmarks is 4032 x 3024, so one RGB frame is
// 4032 * 3024 * 3 = 36,578,304 bytes.
constexpr unsigned kWidth = 4032;
constexpr unsigned kHeight = 3024;

// Returns the plug-in that the JPEG benchmarks open and write through, named by the
// QUORVEL_JPEG_PLUGIN build setting; the next function does the same for WebP.
const quorvel::host::PluginLibrary& jpegPlugin()
{
    return quorvel::testing::loadedPlugin(QUORVEL_JPEG_PLUGIN);
}

const quorvel::host::PluginLibrary& webpPlugin()
{
    return quorvel::testing::loadedPlugin(QUORVEL_WEBP_PLUGIN);
}

// ---- direct libjpeg ----


// Decodes rows 0 to lastRow (all rows when lastRow is past the end) into `destination`.
void jpegDecodeDirect(const Bytes& file, std::uint8_t* destination, unsigned lastRow = ~0u)
{
    // The standard libjpeg error manager ends the process on a decode error, so there is no
    // failure path to handle here.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = std::size_t{cinfo.output_width} * cinfo.output_components;
    // end is one past the last row decoded: lastRow 2268 gives end 2269, and the default ~0u is
    // past any height, so it gives output_height.
    const unsigned end = lastRow >= cinfo.output_height ? cinfo.output_height : lastRow + 1;
    // There are row pointers only for the decoded rows, each rowBytes apart, so destination needs
    // end * rowBytes bytes.
    std::vector<JSAMPROW> rows(end);
    for (unsigned y = 0; y < end; ++y) {
        rows[y] = destination + y * rowBytes;
    }
    // jpeg_read_scanlines may return fewer rows than it was asked for, so the loop resumes at
    // output_scanline until end is reached.
    while (cinfo.output_scanline < end) {
        jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, end - cinfo.output_scanline);
    }
    // libjpeg finishes a decompression only after every scanline has been read, so a partial
    // decode is abandoned with abort; destroy then releases the object in both cases.
    if (end == cinfo.output_height) {
        jpeg_finish_decompress(&cinfo);
    } else {
        jpeg_abort_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
}

// ---- direct libwebp ----

// The configuration the WebP writer starts from, with its own defaults.
WebPConfig webpWriterConfig(bool lossless, float quality)
{
    WebPConfig config;
    // The config starts from the default preset at quality 60 and then takes the writer's
    // settings; lossless and quality are set last, so the caller's values win.
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 60);
    config.lossless = 1;
    config.method = 3;
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    config.lossless = lossless ? 1 : 0;
    config.quality = quality;
    return config;
}

Bytes webpEncodeDirect(const std::uint8_t* rgb, unsigned width, unsigned height, const WebPConfig& config)
{
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    // With use_argb the import keeps the RGB bytes as ARGB instead of converting them to YUV.
    picture.use_argb = 1;
    // The row stride is width * 3 bytes of packed RGB.
    WebPPictureImportRGB(&picture, rgb, static_cast<int>(width * 3));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // A failed encode prints libwebp's error code and ends the process, so no benchmark runs on
    // with an empty result.
    if (!WebPEncode(&config, &picture)) {
        std::fprintf(stderr, "WebPEncode failed: %d\n", picture.error_code);
        std::abort();
    }
    // The encoded bytes are in the memory writer, not in the picture, so the picture can be freed
    // first; the bytes are copied out before the writer is cleared.
    WebPPictureFree(&picture);
    Bytes bytes(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

// libwebp configured as the extractor configures it, decoding the window
// (x, y, w, h) of an RGB WebP straight into `destination`.
WebPDecoderConfig webpDirectConfig(std::uint8_t* destination, int x, int y, int w, int h, bool crop)
{
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    // Without crop the window fields are ignored, and w and h must still be the full picture size,
    // because they set the output stride and size.
    config.options.no_fancy_upsampling = 1;
    config.options.use_cropping = crop ? 1 : 0;
    config.options.crop_left = x;
    config.options.crop_top = y;
    config.options.crop_width = w;
    config.options.crop_height = h;
    config.output.colorspace = MODE_RGB;
    // With external memory, libwebp writes straight into destination at a stride of w * 3, so
    // destination must hold w * h * 3 bytes; WebPFreeDecBuffer then leaves it to the caller.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = destination;
    config.output.u.RGBA.stride = w * 3;
    config.output.u.RGBA.size = static_cast<std::size_t>(w) * h * 3;
    return config;
}

void webpDecodeDirect(const Bytes& file, std::uint8_t* destination, int x, int y, int w, int h, bool crop)
{
    WebPDecoderConfig config = webpDirectConfig(destination, x, y, w, h, crop);
    // Any status other than VP8_STATUS_OK ends the process.
    if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) {
        std::fprintf(stderr, "WebPDecode failed\n");
        std::abort();
    }
    WebPFreeDecBuffer(&config.output);
}

// The same through libwebp's incremental decoder fed 1 MiB at a time, as the extractor reads.
void webpDecodeDirectIncremental(const Bytes& file, std::uint8_t* destination, int x, int y, int w, int h, bool crop)
{
    WebPDecoderConfig config = webpDirectConfig(destination, x, y, w, h, crop);
    // The decoder is created with no data; each WebPIAppend feeds it the next chunk, and it
    // answers VP8_STATUS_SUSPENDED while it needs more.
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    const std::size_t chunk = 1 << 20;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    // The loop stops at the end of the file or at the first status that is not suspended; a 2.5
    // MiB file takes three appends, of 1, 1 and 0.5 MiB.
    for (std::size_t offset = 0; offset < file.size() && status == VP8_STATUS_SUSPENDED; offset += chunk) {
        status = WebPIAppend(decoder, file.data() + offset, std::min(chunk, file.size() - offset));
    }
    WebPIDelete(decoder);
    // Any final status other than OK ends the process, including still being suspended after the
    // last byte.
    if (status != VP8_STATUS_OK) {
        std::fprintf(stderr, "WebPIAppend failed\n");
        std::abort();
    }
    WebPFreeDecBuffer(&config.output);
}

// ---- content, made once ----

struct Content {
    // The raw interleaved pixels: rgb has 3 bytes per pixel and grey has 1.
    Bytes rgb;
    Bytes grey;
    // Baseline JPEG files at quality 90 with the slow integer DCT, encoded from rgb and grey.
    Bytes jpegRgb;
    Bytes jpegGrey;
    // WebP files encoded from rgb: lossy at quality 75 with otherwise default settings, and
    // lossless at method 2 and quality 50.
    Bytes webpLossy;
    Bytes webpLossless;
};

const Content& content()
{
    // The function-local static is built once, on first use, so generation and encoding happen
    // outside every timed loop, and all benchmarks read the same bytes.
    static const Content c = [] {
        Content made;
        made.rgb = quorvelbench::makePhoto(kWidth, kHeight, 3);
        made.grey = quorvelbench::makePhoto(kWidth, kHeight, 1);
        made.jpegRgb = quorvelbench::encodeJpegDirect(made.rgb.data(), kWidth, kHeight, 3, 90, JDCT_ISLOW);
        made.jpegGrey = quorvelbench::encodeJpegDirect(made.grey.data(), kWidth, kHeight, 1, 90, JDCT_ISLOW);
        WebPConfig lossy;
        WebPConfigInit(&lossy);
        lossy.quality = 75;
        made.webpLossy = webpEncodeDirect(made.rgb.data(), kWidth, kHeight, lossy);
        WebPConfig lossless;
        WebPConfigInit(&lossless);
        lossless.lossless = 1;
        lossless.method = 2;
        lossless.quality = 50;
        made.webpLossless = webpEncodeDirect(made.rgb.data(), kWidth, kHeight, lossless);
        return made;
    }();
    return c;
}

// Wraps 8-bit unsigned pixels as a view with the given channel count; 1 channel is marked
// GRAYSCALE and any other count RGB. The const_cast is needed because fromBuffer takes a non-const
// pointer.
std::shared_ptr<zelmar::ImageView> viewOver(const Bytes& pixels, unsigned width, unsigned height, int channels)
{
    const zelmar::DataType type(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, static_cast<std::uint32_t>(channels), 8);
    auto view = zelmar::ImageViewFactory::fromBuffer({width, height}, type, const_cast<std::uint8_t*>(pixels.data()),
                                                     pixels.size());
    auto properties = zelmar::ImageProperties::fromDataType(type);
    properties->imageInfo().setInterpretation(channels == 1 ? zelmar::ImageInterpretation::GRAYSCALE
                                                            : zelmar::ImageInterpretation::RGB);
    view->setProperties(properties);
    return view;
}

// Returns elapsed time as fractional seconds, so 1.5 ms comes back as 0.0015.
double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Runs `direct` and `plugin` once per iteration, alternating the order; `plugin`
// returns its timed part in seconds (opening is timed apart by the caller).
void sideBySide(benchmark::State& state, const std::function<void()>& direct, const std::function<double()>& plugin)
{
    // The totals are summed over all iterations and averaged into counters once the loop ends.
    double directTotal = 0;
    double pluginTotal = 0;
    std::int64_t iteration = 0;
    for (auto _ : state) {
        double pluginTime = 0;
        double directTime = 0;
        auto runDirect = [&] {
            const auto start = Clock::now();
            direct();
            directTime = seconds(start, Clock::now());
        };
        // Even iterations run the direct side first and odd ones run the plug-in first, so neither
        // side always runs second with the other's data already in cache.
        if (iteration++ % 2 == 0) {
            runDirect();
            pluginTime = plugin();
        } else {
            pluginTime = plugin();
            runDirect();
        }
        // Under UseManualTime, this makes the reported time the plug-in's timed part only.
        state.SetIterationTime(pluginTime);
        directTotal += directTime;
        pluginTotal += pluginTime;
    }
    // Example: 2.4 s of plug-in time and 2.0 s of direct time over 20 iterations give plugin_ms
    // 120, direct_ms 100 and ratio 1.2.
    const double n = static_cast<double>(state.iterations());
    state.counters["plugin_ms"] = pluginTotal / n * 1e3;
    state.counters["direct_ms"] = directTotal / n * 1e3;
    state.counters["ratio"] = pluginTotal / directTotal;
}

std::shared_ptr<zelmar::ImageView> openFrom(const harnix::ExtractorPlugin& plugin, const Bytes& file,
                                            const char* format, double& openSeconds)
{
    // The stream is built before the clock starts, so only creating the extractor and turning it
    // into a view count as opening.
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(file);
    const auto start = Clock::now();
    auto view = zelmar::ImageViewProvider::toImage(plugin.extractorFromAccessor(stream, format));
    // The time is added rather than assigned, so openSeconds totals every iteration for reportOpen
    // to average.
    openSeconds += seconds(start, Clock::now());
    return view;
}

void reportOpen(benchmark::State& state, double openSeconds)
{
    // Reports the mean open time per iteration, in milliseconds.
    state.counters["open_ms"] = openSeconds / static_cast<double>(state.iterations()) * 1e3;
}

// ---- JPEG ----

void BM_JpegDecode(benchmark::State& state)
{
    // Arg 0 picks the RGB file and arg 1 the grey one; each side writes into its own buffer of
    // width * height * channels bytes.
    const bool grey = state.range(0) == 1;
    const Bytes& file = grey ? content().jpegGrey : content().jpegRgb;
    const std::size_t size = std::size_t{kWidth} * kHeight * (grey ? 1 : 3);
    Bytes direct(size), plugin(size);
    double open = 0;
    sideBySide(
        state, [&] { jpegDecodeDirect(file, direct.data()); },
        [&] {
            // The file is reopened on every iteration, but that time goes to open and not to the
            // read time this lambda returns.
            auto view = openFrom(jpegPlugin().extractorPlugin(), file, "JPEG", open);
            const auto start = Clock::now();
            view->readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(view->shape()), plugin.data());
            return seconds(start, Clock::now());
        });
    reportOpen(state, open);
    // Compares, byte for byte, the buffers left by the last iteration; 1 means both sides decoded
    // the same pixels.
    state.counters["identical"] = direct == plugin;
    state.SetLabel(grey ? "grey" : "rgb");
}
BENCHMARK(BM_JpegDecode)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: RGB or grey; arg 1: the direct side hands libjpeg all rows in place (0)
// or copies each row into a row buffer first (1), as the writer does with its view.
void BM_JpegEncodeQ90(benchmark::State& state)
{
    const bool grey = state.range(0) == 1;
    const bool copyRows = state.range(1) == 1;
    const Bytes& pixels = grey ? content().grey : content().rgb;
    const int channels = grey ? 1 : 3;
    // The view is built once, outside the timed part, over the same pixels that the direct side
    // encodes.
    const auto view = viewOver(pixels, kWidth, kHeight, channels);
    Bytes direct;
    std::shared_ptr<zelmar::MemoryStreamAccess> output;
    sideBySide(
        state,
        [&] {
            // This is libjpeg at quality 90 with the fast integer DCT and baseline tables, so
            // "identical" tells whether the plug-in's bytes match these settings.
            direct = quorvelbench::encodeJpegDirect(pixels.data(), kWidth, kHeight, channels, 90, JDCT_IFAST, false,
                                                    copyRows);
        },
        [&] {
            // A new output is made on each iteration, before the clock starts, so each result
            // stands on its own.
            output = std::make_shared<zelmar::MemoryStreamAccess>();
            const auto start = Clock::now();
            auto writer = jpegPlugin().writerPlugin().writerToAccessor(view, output, "JPEG");
            writer->setOption("quality", std::make_shared<zelmar::VariantDataValue>(90));
            writer->write();
            // The writer is reset inside the timed part, so whatever its destruction does is
            // counted as well.
            writer.reset();
            return seconds(start, Clock::now());
        });
    // Compares the encoded bytes from the last iteration.
    state.counters["identical"] = direct == output->data();
    state.SetLabel(std::string(grey ? "grey" : "rgb") + (copyRows ? " vs rows copied" : ""));
}
BENCHMARK(BM_JpegEncodeQ90)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

// A full-width strip of 256 rows ending at row r = 3/4 of the height, against a
// direct decode of rows 0 to r.
void BM_JpegStrip(benchmark::State& state)
{
    const Bytes& file = content().jpegRgb;
    // lastRow is 3024 * 3 / 4 = 2268, so the direct side decodes 2269 rows and the strip covers
    // rows 2013 to 2268.
    const unsigned lastRow = kHeight * 3 / 4;
    const unsigned rows = 256;
    // direct holds rows 0 to lastRow, while plugin holds only the 256-row strip.
    Bytes direct(std::size_t{kWidth} * (lastRow + 1) * 3), plugin(std::size_t{kWidth} * rows * 3);
    double open = 0;
    sideBySide(
        state, [&] { jpegDecodeDirect(file, direct.data(), lastRow); },
        [&] {
            auto view = openFrom(jpegPlugin().extractorPlugin(), file, "JPEG", open);
            const auto start = Clock::now();
            view->readRegion(zelmar::RegionX<std::uint64_t>({0, lastRow + 1 - rows}, {kWidth, rows}), plugin.data());
            return seconds(start, Clock::now());
        });
    reportOpen(state, open);
    // The strip starts at byte 4032 * 3 * 2013 of the direct buffer and must match plugin exactly.
    state.counters["identical"] =
        std::memcmp(direct.data() + std::size_t{kWidth} * 3 * (lastRow + 1 - rows), plugin.data(), plugin.size()) == 0;
}
BENCHMARK(BM_JpegStrip)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- WebP ----

// Arg 0: lossy or lossless; arg 1: direct side WebPDecode (0) or the incremental
// decoder fed 1 MiB at a time (1), which shows what the plug-in adds to libwebp's
// incremental decoding.
void BM_WebPDecode(benchmark::State& state)
{
    const bool lossless = state.range(0) == 1;
    const bool incremental = state.range(1) == 1;
    const Bytes& file = lossless ? content().webpLossless : content().webpLossy;
    // Both sides decode the full frame as RGB, 36,578,304 bytes each.
    Bytes direct(std::size_t{kWidth} * kHeight * 3), plugin(direct.size());
    double open = 0;
    sideBySide(
        state,
        [&] {
            if (incremental) {
                // With crop false the full size is still passed, because it sets the output
                // stride.
                webpDecodeDirectIncremental(file, direct.data(), 0, 0, kWidth, kHeight, false);
            } else {
                webpDecodeDirect(file, direct.data(), 0, 0, kWidth, kHeight, false);
            }
        },
        [&] {
            auto view = openFrom(webpPlugin().extractorPlugin(), file, "WEBP", open);
            const auto start = Clock::now();
            view->readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(view->shape()), plugin.data());
            return seconds(start, Clock::now());
        });
    reportOpen(state, open);
    state.counters["identical"] = direct == plugin;
    state.SetLabel(std::string(lossless ? "lossless" : "lossy") + (incremental ? " vs incremental" : ""));
}
BENCHMARK(BM_WebPDecode)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

// A 1024 x 768 window at an odd origin of the lossy picture, against a direct
// cropped decode of the window libwebp can start (even origin, one more row and
// column): near the top (1001, 751) and near the bottom (1001, 2255). Arg 1 as
// for BM_WebPDecode: the direct side through the incremental decoder.
void BM_WebPRegionOddOrigin(benchmark::State& state)
{
    const Bytes& file = content().webpLossy;
    const bool bottom = state.range(0) == 1;
    const bool incremental = state.range(1) == 1;
    // For the bottom case, y 2255 puts the window on rows 2255 to 3022, and the direct crop covers
    // rows 2254 to 3022.
    const unsigned x = 1001, y = bottom ? 2255 : 751, w = 1024, h = 768;
    // direct is one row and one column larger, 1025 x 769 x 3 bytes; plugin is 1024 x 768 x 3.
    Bytes direct(std::size_t{w + 1} * (h + 1) * 3), plugin(std::size_t{w} * h * 3);
    double open = 0;
    sideBySide(
        state,
        [&] {
            if (incremental) {
                // For the top case the crop origin (x - 1, y - 1) is (1000, 750).
                webpDecodeDirectIncremental(file, direct.data(), x - 1, y - 1, w + 1, h + 1, true);
            } else {
                webpDecodeDirect(file, direct.data(), x - 1, y - 1, w + 1, h + 1, true);
            }
        },
        [&] {
            auto view = openFrom(webpPlugin().extractorPlugin(), file, "WEBP", open);
            const auto start = Clock::now();
            view->readRegion(zelmar::RegionX<std::uint64_t>({x, y}, {w, h}), plugin.data());
            return seconds(start, Clock::now());
        });
    reportOpen(state, open);
    bool same = true;
    // Plug-in row r matches direct row r + 1 starting at column 1; the direct stride is 1025 * 3 =
    // 3075 bytes, so plug-in row 0 starts at byte 3078 of direct. The loop stops at the first
    // mismatch.
    for (unsigned row = 0; row < h && same; ++row) {
        same = std::memcmp(direct.data() + ((row + 1) * std::size_t{w + 1} + 1) * 3,
                           plugin.data() + row * std::size_t{w} * 3, std::size_t{w} * 3) == 0;
    }
    state.counters["identical"] = same;
    state.SetLabel(std::string(bottom ? "near bottom" : "near top") + (incremental ? " vs incremental" : ""));
}
BENCHMARK(BM_WebPRegionOddOrigin)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

// Default options (lossless), and lossy quality 75.
void BM_WebPEncode(benchmark::State& state)
{
    // Arg 0 compares the writer with no options against lossless at quality 60; arg 1 sets
    // lossless 0 and quality 75 on both sides.
    const bool lossy = state.range(0) == 1;
    const Bytes& pixels = content().rgb;
    const auto view = viewOver(pixels, kWidth, kHeight, 3);
    // Built once, outside the loop, from the writer's preset with method 3 and full alpha quality.
    const WebPConfig config = webpWriterConfig(!lossy, lossy ? 75.0f : 60.0f);
    Bytes direct;
    std::shared_ptr<zelmar::MemoryStreamAccess> output;
    sideBySide(
        state, [&] { direct = webpEncodeDirect(pixels.data(), kWidth, kHeight, config); },
        [&] {
            output = std::make_shared<zelmar::MemoryStreamAccess>();
            const auto start = Clock::now();
            auto writer = webpPlugin().writerPlugin().writerToAccessor(view, output, "WEBP");
            // Only the lossy case sets options; the lossless case relies on the writer's defaults.
            if (lossy) {
                writer->setOption("lossless", std::make_shared<zelmar::VariantDataValue>(0));
                writer->setOption("quality", std::make_shared<zelmar::VariantDataValue>(75));
            }
            writer->write();
            writer.reset();
            return seconds(start, Clock::now());
        });
    state.counters["identical"] = direct == output->data();
    state.SetLabel(lossy ? "lossy-q75" : "default-lossless");
}
// Iterations(2) fixes the count at two, so each order of the two sides runs exactly once.
BENCHMARK(BM_WebPEncode)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
