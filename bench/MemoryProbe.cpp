// Peak heap of one plug-in operation above what the caller already holds.
// This program replaces malloc and friends for the whole process (the loaded
// plug-in and the codec libraries included) with counting wrappers around
// glibc's allocator, so the figures are exact heap bytes, not page estimates.

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
#include "PluginLibrary.h"

extern "C" {
// These are glibc's own allocator entry points; the wrappers below call them, so a wrapper never
// re-enters itself.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Counts the live usable heap bytes across all threads; count raises it and uncount lowers it.
std::atomic<std::int64_t> g_current{0};
// Holds the highest value of g_current since peakAbove last reset it.
std::atomic<std::int64_t> g_peak{0};

void count(void* p)
{
    if (p == nullptr) {
        return;
    }
    // The usable size can be larger than the request, so the figures are bytes the allocator hands
    // out; now is the level after this block is added.
    const auto now = g_current.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    auto peak = g_peak.load();
    // compare_exchange_weak reloads peak when it fails, so the loop ends once peak is at least
    // now, even while other threads raise it.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void uncount(void* p)
{
    if (p != nullptr) {
        // Reads the size while the block is still allocated.
        g_current.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    }
}

} // namespace

extern "C" {
void* malloc(size_t size)
{
    void* p = __libc_malloc(size);
    count(p);
    return p;
}
void* calloc(size_t n, size_t size)
{
    void* p = __libc_calloc(n, size);
    count(p);
    return p;
}
void* realloc(void* old, size_t size)
{
    // The old block is uncounted first, because realloc may move, resize or free it.
    uncount(old);
    void* p = __libc_realloc(old, size);
    if (p != nullptr) {
        count(p);
    } else if (old != nullptr && size != 0) {
        count(old);
    }
    return p;
}
void free(void* p)
{
    // uncount runs before the real free, while the usable size can still be read.
    uncount(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size)
{
    void* p = __libc_memalign(alignment, size);
    count(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    // Both aligned entry points go through memalign, so each block is counted exactly once.
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = memalign(alignment, size);
    if (p == nullptr) {
        // Failure is reported as ENOMEM, and *out is left untouched.
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kWidth = 4032;
constexpr unsigned kHeight = 3024;


// Encodes the RGB picture with libwebp into memory.
Bytes encodeWebPPicture(const WebPConfig& config, const Bytes& rgb, bool useArgb)
{
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = kWidth;
    picture.height = kHeight;
    // useArgb chooses between an ARGB picture and a YUV picture converted on import.
    picture.use_argb = useArgb ? 1 : 0;
    WebPPictureImportRGB(&picture, rgb.data(), kWidth * 3);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // The encoded bytes collect in the memory writer and are copied out before the writer is
    // cleared.
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    Bytes bytes(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

Bytes encodeWebP(const Bytes& rgb, bool lossless)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless ? 1 : 0;
    // Lossy uses method 4 at quality 75 and lossless uses method 2 at quality 50; lossless gets an
    // ARGB picture through the third argument.
    config.method = lossless ? 2 : 4;
    config.quality = lossless ? 50 : 75;
    return encodeWebPPicture(config, rgb, config.lossless != 0);
}

void decodeJpegDirect(const Bytes& file, std::uint8_t* destination)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = std::size_t{cinfo.output_width} * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Reads one row per call, straight into destination at output_scanline * rowBytes.
        JSAMPROW row = destination + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void decodeWebPDirect(const Bytes& file, std::uint8_t* destination)
{
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.options.no_fancy_upsampling = 1;
    config.output.colorspace = MODE_RGB;
    // With external memory, libwebp writes the full frame into destination at a stride of kWidth *
    // 3, so the output buffer is not part of the decoder's peak.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = destination;
    config.output.u.RGBA.stride = kWidth * 3;
    config.output.u.RGBA.size = std::size_t{kWidth} * kHeight * 3;
    WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
}

// The WebP writer's settings: its preset, lossless by default, method 3.
Bytes encodeWebPDirect(const Bytes& rgb, bool lossless, float quality)
{
    WebPConfig config;
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 60);
    config.lossless = lossless ? 1 : 0;
    config.quality = quality;
    config.method = 3;
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    // Always uses an ARGB picture, as webpEncodeDirect does in CodecBench.
    return encodeWebPPicture(config, rgb, true);
}


// Takes non-const pixels because fromBuffer takes a non-const pointer.
std::shared_ptr<zelmar::ImageView> viewOver(Bytes& pixels, int channels)
{
    const zelmar::DataType type(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, static_cast<std::uint32_t>(channels), 8);
    auto view = zelmar::ImageViewFactory::fromBuffer({kWidth, kHeight}, type, pixels.data(), pixels.size());
    auto properties = zelmar::ImageProperties::fromDataType(type);
    properties->imageInfo().setInterpretation(channels == 1 ? zelmar::ImageInterpretation::GRAYSCALE
                                                            : zelmar::ImageInterpretation::RGB);
    view->setProperties(properties);
    return view;
}

// Peak heap above the level held when `operation` starts, in bytes.
std::int64_t peakAbove(const std::function<void()>& operation)
{
    const std::int64_t before = g_current.load();
    // Resetting the peak to the current level makes the result the highest rise during operation:
    // starting at 100 MiB and peaking at 140 MiB gives 40 MiB, even if everything is freed by the
    // end.
    g_peak.store(before);
    operation();
    return g_peak.load() - before;
}

double mib(std::int64_t bytes)
{
    // 1 MiB is 1,048,576 bytes.
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void decodeCase(const char* name, const quorvel::host::PluginLibrary& library, const Bytes& file, const char* format,
                int channels, const std::function<void(const Bytes&, std::uint8_t*)>& direct)
{
    // The destination is allocated and filled before any measurement, so it is never part of
    // either figure; both sides reuse it.
    Bytes destination(std::size_t{kWidth} * kHeight * channels, 1);
    const std::int64_t extra = peakAbove([&] {
        // The stream and the view are created inside the measured part, so opening is counted
        // together with the read.
        auto stream = std::make_shared<zelmar::MemoryStreamAccess>(file);
        auto view = zelmar::ImageViewProvider::toImage(library.extractorPlugin().extractorFromAccessor(stream, format));
        view->readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(view->shape()), destination.data());
    });
    const std::int64_t directExtra = peakAbove([&] { direct(file, destination.data()); });
    // The stream the caller hands over holds a copy of the file: that is the caller's, not the decoder's.
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", name, mib(static_cast<std::int64_t>(destination.size())),
                mib(static_cast<std::int64_t>(file.size())), mib(extra - static_cast<std::int64_t>(file.size())),
                mib(directExtra));
}

void encodeCase(const char* name, const quorvel::host::PluginLibrary& library, Bytes& pixels, int channels,
                const char* format, const std::function<void(zelmar::Writer&)>& options,
                const std::function<Bytes()>& direct)
{
    auto view = viewOver(pixels, channels);
    std::int64_t outputSize = 0;
    const std::int64_t extra = peakAbove([&] {
        // The output stream is created inside the measured part, so the growing encoded bytes
        // count toward the plug-in's peak.
        auto output = std::make_shared<zelmar::MemoryStreamAccess>();
        auto writer = library.writerPlugin().writerToAccessor(view, output, format);
        options(*writer);
        writer->write();
        writer.reset();
        // The size is read before output goes out of scope.
        outputSize = static_cast<std::int64_t>(output->data().size());
    });
    // The vector that direct returns is still live when the call returns, so the direct figure
    // includes the output as well.
    const std::int64_t directExtra = peakAbove([&] { direct(); });
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", name, mib(static_cast<std::int64_t>(pixels.size())),
                mib(outputSize), mib(extra), mib(directExtra));
}

} // namespace

int main()
{
    // Both libraries are loaded before any measurement, so loading never shows up in a figure.
    const auto jpeg = quorvel::host::PluginLibrary::load(QUORVEL_JPEG_PLUGIN);
    const auto webp = quorvel::host::PluginLibrary::load(QUORVEL_WEBP_PLUGIN);
    // rgb and grey stay non-const because viewOver takes them by non-const reference.
    Bytes rgb = quorvelbench::makePhoto(kWidth, kHeight, 3);
    Bytes grey = quorvelbench::makePhoto(kWidth, kHeight, 1);
    const Bytes baselineRgb = quorvelbench::encodeJpegDirect(rgb.data(), kWidth, kHeight, 3, 90, JDCT_ISLOW);
    const Bytes baselineGrey = quorvelbench::encodeJpegDirect(grey.data(), kWidth, kHeight, 1, 90, JDCT_ISLOW);
    // A progressive file adds a third JPEG decode case next to the two baseline ones.
    const Bytes progressiveRgb =
        quorvelbench::encodeJpegDirect(rgb.data(), kWidth, kHeight, 3, 90, JDCT_ISLOW, /*progressive=*/true);
    const Bytes webpLossy = encodeWebP(rgb, false);
    const Bytes webpLossless = encodeWebP(rgb, true);

    const auto jpegDirect = [](const Bytes& file, std::uint8_t* destination) { decodeJpegDirect(file, destination); };
    const auto webpDirect = [](const Bytes& file, std::uint8_t* destination) { decodeWebPDirect(file, destination); };
    const auto quality90 = [](zelmar::Writer& writer) {
        writer.setOption("quality", std::make_shared<zelmar::VariantDataValue>(90));
    };

    std::printf("Peak heap (MiB) of one operation on a %ux%u picture, above what the caller holds.\n", kWidth, kHeight);
    std::printf("Decoding: above the destination and the caller's copy of the file.\n\n");
    std::printf("| decode | destination | file | plug-in (open + read) | libjpeg/libwebp direct |\n|---|---|---|---|---|\n");
    decodeCase("JPEG baseline RGB", *jpeg, baselineRgb, "JPEG", 3, jpegDirect);
    decodeCase("JPEG baseline grey", *jpeg, baselineGrey, "JPEG", 1, jpegDirect);
    decodeCase("JPEG progressive RGB", *jpeg, progressiveRgb, "JPEG", 3, jpegDirect);
    decodeCase("WebP lossy", *webp, webpLossy, "WEBP", 3, webpDirect);
    decodeCase("WebP lossless", *webp, webpLossless, "WEBP", 3, webpDirect);
    std::printf("\nEncoding: above the view, the growing output included.\n\n");
    std::printf("| encode | view | output | plug-in | libjpeg/libwebp direct |\n|---|---|---|---|---|\n");
    encodeCase("JPEG q90 RGB", *jpeg, rgb, 3, "JPEG", quality90,
               [&] { return quorvelbench::encodeJpegDirect(rgb.data(), kWidth, kHeight, 3, 90, JDCT_IFAST); });
    encodeCase("JPEG q90 grey", *jpeg, grey, 1, "JPEG", quality90,
               [&] { return quorvelbench::encodeJpegDirect(grey.data(), kWidth, kHeight, 1, 90, JDCT_IFAST); });
    // The default case sets no options, and its direct side uses lossless at quality 60, the
    // writer's preset.
    encodeCase("WebP default (lossless)", *webp, rgb, 3, "WEBP", [](zelmar::Writer&) {},
               [&] { return encodeWebPDirect(rgb, true, 60); });
    encodeCase(
        "WebP lossy q75", *webp, rgb, 3, "WEBP",
        [](zelmar::Writer& writer) {
            writer.setOption("lossless", std::make_shared<zelmar::VariantDataValue>(0));
            writer.setOption("quality", std::make_shared<zelmar::VariantDataValue>(75));
        },
        [&] { return encodeWebPDirect(rgb, false, 75); });
    return 0;
}
