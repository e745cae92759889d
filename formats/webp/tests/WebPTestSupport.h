/*
 * Supplies the fixtures and helpers the WebP plug-in tests share. Pixel data comes from a
 * deterministic pattern. WebP files are encoded, muxed and animated with libwebp and libwebpmux,
 * and reference decodes come from libwebp with the plug-in's decoder settings. Byte vectors are
 * wrapped in zelmar views and streams so the plug-in's extractor and writer can consume them. It
 * also offers a temporary directory, whole-file read and write, and throwsWith, which checks both
 * an exception's exact type and its exact message. Everything is inline in one namespace, so any
 * test file can include it.
 */
#pragma once

// Fixtures made with libwebp itself, views made with zelmar, and the plug-in
// loaded the way a host loads it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <typeinfo>

#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <zelmar/Access.h>
#include <zelmar/Error.h>
#include <zelmar/ImageViewFactory.h>

#include "PluginTestSupport.h"

namespace webptest {

using Bytes = std::vector<std::uint8_t>;
using Shape = zelmar::VectorX<std::uint64_t>;
using Region = zelmar::RegionX<std::uint64_t>;

// The plug-in library named by QUORVEL_WEBP_PLUGIN, obtained through the shared test support;
// extractorPlugin and writerPlugin below both reach the plug-in through this call.
inline const quorvel::host::PluginLibrary& plugin()
{
    return quorvel::testing::loadedPlugin(QUORVEL_WEBP_PLUGIN);
}

inline const harnix::ExtractorPlugin& extractorPlugin()
{
    return plugin().extractorPlugin();
}

inline const harnix::WriterPlugin& writerPlugin()
{
    return plugin().writerPlugin();
}

// A pattern with every channel varying, alpha 0 at some pixels and 255 at others.
inline Bytes pattern(int width, int height, int channels, int seed = 0)
{
    // Channels must be 1 to 4 because values holds four entries. Channel 0 at (x, y) is (37x + 11y
    // + seed) mod 256, so (2, 1) with seed 0 gives 85. Alpha ignores the seed: it is 0 when (x +
    // 3y) mod 7 is 0, 255 when it is 1, and varies otherwise. For example, (0,0) gives 0, (1,0)
    // gives 255 and (2,0) gives 26.
    Bytes pixels(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
            const int values[4] = {(x * 37 + y * 11 + seed) & 255, (x * 5 + y * 53 + seed * 3) & 255,
                                   (x * y * 3 + 7 + seed) & 255,
                                   (x + 3 * y) % 7 == 0 ? 0 : ((x + 3 * y) % 7 == 1 ? 255 : (x * 13 + y * 7) & 255)};
            for (int c = 0; c < channels; ++c) {
                p[c] = static_cast<std::uint8_t>(values[c]);
            }
        }
    }
    return pixels;
}

inline Bytes fromWebPData(WebPData& data)
{
    // Copies first and then clears, so the libwebp-owned buffer is released and the caller holds
    // only the vector.
    Bytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

// Encodes RGB or RGBA pixels with libwebp's simple interface.
inline Bytes encode(const Bytes& pixels, int width, int height, bool alpha, bool lossless, float quality = 80)
{
    std::uint8_t* output = nullptr;
    std::size_t size = 0;
    // The stride counts bytes per row of packed pixels: a 37-wide RGBA image gives 148.
    const int stride = width * (alpha ? 4 : 3);
    if (lossless) {
        size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &output)
                     : WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &output);
    } else {
        size = alpha ? WebPEncodeRGBA(pixels.data(), width, height, stride, quality, &output)
                     : WebPEncodeRGB(pixels.data(), width, height, stride, quality, &output);
    }
    // libwebp's simple interface reports failure as a size of 0.
    if (size == 0) {
        throw std::runtime_error("libwebp could not encode the fixture");
    }
    Bytes bytes(output, output + size);
    // The encoder's output is freed with WebPFree once copied, so nothing libwebp allocated
    // outlives the call.
    WebPFree(output);
    return bytes;
}

inline Bytes encodePattern(int width, int height, bool alpha, bool lossless)
{
    // Uses seed 0 and the default quality of 80, so the same arguments always give the same file.
    return encode(pattern(width, height, alpha ? 4 : 3), width, height, alpha, lossless);
}

// The image with the metadata chunks asked for, assembled by libwebpmux.
inline Bytes withChunks(const Bytes& image, std::size_t iccSize, bool exif, bool xmp)
{
    WebPData imageData{image.data(), image.size()};
    // Passing 1 makes the mux keep its own copy of the image, and the chunk calls below also copy,
    // so the local buffers can go out of scope before assembly ends.
    WebPMux* mux = WebPMuxCreate(&imageData, 1);
    if (mux == nullptr) {
        throw std::runtime_error("libwebpmux refused the image");
    }
    // An iccSize of 0 adds no ICCP chunk at all; otherwise the profile is iccSize copies of one
    // byte.
    const Bytes icc(iccSize, 0x42);
    const Bytes exifBytes{'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0};
    const std::string xmpText = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    WebPData chunk;
    // Once ok is false, the && skips every later mux call, so the first failure is the one that
    // ends the function.
    bool ok = true;
    if (iccSize > 0) {
        chunk = {icc.data(), icc.size()};
        ok = ok && WebPMuxSetChunk(mux, "ICCP", &chunk, 1) == WEBP_MUX_OK;
    }
    if (exif) {
        chunk = {exifBytes.data(), exifBytes.size()};
        ok = ok && WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK;
    }
    if (xmp) {
        chunk = {reinterpret_cast<const std::uint8_t*>(xmpText.data()), xmpText.size()};
        ok = ok && WebPMuxSetChunk(mux, "XMP ", &chunk, 1) == WEBP_MUX_OK;
    }
    WebPData assembled;
    // Initialised so that WebPDataClear on the failure path is valid even when assembly never ran.
    WebPDataInit(&assembled);
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    // The mux is deleted before ok is checked, so both the success and the failure path free it.
    WebPMuxDelete(mux);
    if (!ok) {
        WebPDataClear(&assembled);
        throw std::runtime_error("libwebpmux could not assemble the fixture");
    }
    return fromWebPData(assembled);
}

// A two-frame animation of the given canvas.
inline Bytes animation(int width, int height)
{
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) {
        throw std::runtime_error("libwebpmux animation options");
    }
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    bool ok = encoder != nullptr;
    // Two lossless frames, from pattern seeds 0 and 50, at timestamps 0 and 100; a null encoder
    // skips the loop and leaves ok false.
    for (int frame = 0; ok && frame < 2; ++frame) {
        const Bytes pixels = pattern(width, height, 4, frame * 50);
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width;
        picture.height = height;
        picture.use_argb = 1;
        ok = WebPPictureImportRGBA(&picture, pixels.data(), width * 4) &&
             WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
        // WebPPictureImportRGBA allocates inside the picture, so each frame's picture is freed
        // before the next one.
        WebPPictureFree(&picture);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    // The final add with a null frame ends the animation at timestamp 200, which gives the second
    // frame its duration before assembly.
    ok = ok && WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr) && WebPAnimEncoderAssemble(encoder, &assembled);
    WebPAnimEncoderDelete(encoder);
    if (!ok) {
        WebPDataClear(&assembled);
        throw std::runtime_error("libwebpmux could not assemble the animation");
    }
    return fromWebPData(assembled);
}

// libwebp's own decode with the plug-in's configuration: RGB or RGBA, no fancy
// upsampling, optionally cropped. Empty when libwebp refuses.
inline Bytes libwebpDecode(const Bytes& file, bool alpha, const Region* crop = nullptr)
{
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // Plain upsampling matches how the plug-in decodes, so lossy pixels can be compared byte for
    // byte.
    config.options.no_fancy_upsampling = 1;
    if (crop != nullptr) {
        config.options.use_cropping = 1;
        // Region axis 0 is x and axis 1 is y: origin (3, 2) and size (4, 5) crop 4×5 pixels
        // starting at column 3, row 2.
        config.options.crop_left = static_cast<int>(crop->origin()[0]);
        config.options.crop_top = static_cast<int>(crop->origin()[1]);
        config.options.crop_width = static_cast<int>(crop->size()[0]);
        config.options.crop_height = static_cast<int>(crop->size()[1]);
    }
    if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) {
        // An empty result makes any comparison with expected pixels fail rather than read a buffer
        // libwebp never filled.
        return {};
    }
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    const std::size_t rowBytes = static_cast<std::size_t>(config.output.width) * (alpha ? 4 : 3);
    Bytes pixels;
    for (int y = 0; y < config.output.height; ++y) {
        // Copies only width × channel bytes of each row, dropping any padding the decoder left
        // beyond that within its stride.
        pixels.insert(pixels.end(), rgba.rgba + y * rgba.stride, rgba.rgba + y * rgba.stride + rowBytes);
    }
    WebPFreeDecBuffer(&config.output);
    return pixels;
}

// The pixels of `region` out of a packed image `width` pixels wide.
inline Bytes crop(const Bytes& image, std::uint64_t width, std::uint64_t pixelBytes, const Region& region)
{
    // Copies row by row with no bounds check, so the region must lie inside the image. For
    // example, with width 10, pixelBytes 3 and region origin (2,1) size (4,2), the first row
    // starts at byte (1·10 + 2)·3 = 36 and copies 12 bytes.
    Bytes out;
    for (std::uint64_t y = 0; y < region.size()[1]; ++y) {
        const auto begin = image.begin() + static_cast<std::ptrdiff_t>(
                                               ((region.origin()[1] + y) * width + region.origin()[0]) * pixelBytes);
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(region.size()[0] * pixelBytes));
    }
    return out;
}

inline std::shared_ptr<zelmar::MemoryStreamAccess> memoryStream(Bytes bytes, std::uint64_t maxReadSize = 0)
{
    // The stream takes the vector by move, and maxReadSize is passed to setMaxReadSize unchanged.
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(std::move(bytes));
    stream->setMaxReadSize(maxReadSize);
    return stream;
}

// An in-memory view of `pixels` with the given image information.
inline std::shared_ptr<zelmar::ImageView> makeView(std::uint64_t width, std::uint64_t height, zelmar::DataType type,
                                                   zelmar::ImageInterpretation interpretation, bool alpha,
                                                   const Bytes& pixels)
{
    auto view = zelmar::ImageViewFactory::allocate({width, height}, type);
    // Empty pixels leave the buffer as allocated; tests that only check refusals or never read the
    // pixels pass {}.
    if (!pixels.empty()) {
        // Copies without a size check, so pixels must not exceed width × height × the type's byte
        // count.
        std::copy(pixels.begin(), pixels.end(), static_cast<std::uint8_t*>(view->buffer()));
    }
    auto properties = zelmar::ImageProperties::fromDataType(type);
    properties->imageInfo().setInterpretation(interpretation);
    properties->imageInfo().setAlpha(alpha);
    view->setProperties(properties);
    return view;
}

inline std::shared_ptr<zelmar::ImageView> rgbView(int width, int height, bool alpha, int seed = 0)
{
    // The channel count and the alpha flag change together, so the view always matches the RGB or
    // RGBA path the writer expects.
    return makeView(width, height, alpha ? zelmar::DataTypeId::VEC4_UINT8 : zelmar::DataTypeId::VEC3_UINT8,
                    zelmar::ImageInterpretation::RGB, alpha, pattern(width, height, alpha ? 4 : 3, seed));
}

inline Bytes readAll(zelmar::ImageView& view, const Region& region)
{
    // Sized as elements × bytes per element: a full 19×14 VEC4_UINT8 region needs 1064 bytes.
    Bytes out(region.elementCount() * view.dataType().byteCount());
    view.readRegion(region, out.data());
    return out;
}

// A fresh directory of its own under the system's temporary folder, without
// a '.' in its path.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X's in place, and the fixed prefix keeps the path free of any
        // '.', as the class requires.
        char name[] = "/tmp/webptestXXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        m_path = name;
    }
    // Removes the directory with everything the test wrote into it.
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    // An empty vector writes no bytes, but the "wb" open still creates or truncates the file.
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    std::fclose(file);
}

inline Bytes readFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path);
    }
    Bytes bytes;
    std::uint8_t buffer[4096];
    std::size_t count;
    // Reads 4096-byte chunks until fread returns 0, which covers both end of file and a read
    // error.
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    std::fclose(file);
    return bytes;
}

// Runs `call`, expecting an exception of exactly type E with exactly `message`.
template <typename E, typename F>
::testing::AssertionResult throwsWith(F&& call, const std::string& message)
{
    try {
        call();
    } catch (const E& error) {
        // catch (const E&) also catches types derived from E, so typeid is what enforces the exact
        // type.
        if (typeid(error) != typeid(E)) {
            return ::testing::AssertionFailure() << "exception of a derived type " << typeid(error).name() << ": "
                                                 << error.what();
        }
        if (message == error.what()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "message \"" << error.what() << "\", expected \"" << message << "\"";
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure() << "exception of another type: " << error.what();
    }
    // Reached only when the call returns normally.
    return ::testing::AssertionFailure() << "no exception, expected \"" << message << "\"";
}

} // namespace webptest
