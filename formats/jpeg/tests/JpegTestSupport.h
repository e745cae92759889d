/*
 * Provides shared helpers for the JPEG plug-in tests: access to the loaded plug-in library,
 * deterministic pixel generators, and a reference encoder and decoder that call libjpeg directly.
 * The libjpeg calls are kept in detail functions that use setjmp, and the error handler longjmps
 * back into them; the public wrappers then turn a failure into std::runtime_error and free the
 * buffers libjpeg allocated. The header also offers byte-level helpers for locating markers in a
 * JPEG stream, temporary files, a stream and an image view that can be told to throw, and
 * outcomeOf, which turns whatever a call throws into a comparable kind and message.
 */
#pragma once

// Fixtures made with libjpeg itself, a libjpeg reference decoder and encoder,
// and the test doubles (views, streams) that the plug-in is driven with.

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include <zelmar/Access.h>
#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/View.h>

#include <gtest/gtest.h>

#include "Errors.h"
#include "PluginTestSupport.h"

namespace jpegtest {

using Bytes = std::vector<std::uint8_t>;

inline const quorvel::host::PluginLibrary& plugin()
{
    // Both plug-in accessors below go through this one loaded library object.
    return quorvel::testing::loadedPlugin(QUORVEL_JPEG_PLUGIN);
}

inline const harnix::ExtractorPlugin& extractorPlugin()
{
    return plugin().extractorPlugin();
}

inline const harnix::WriterPlugin& writerPlugin()
{
    return plugin().writerPlugin();
}

// A smooth pattern with some detail, different in every channel.
inline Bytes makePattern(unsigned width, unsigned height, int components, unsigned seed = 0)
{
    // Pixels are interleaved row by row, so channel c of pixel (x, y) is at ((y * width) + x) *
    // components + c. The width is widened before multiplying so the product does not wrap in
    // unsigned arithmetic.
    Bytes pixels(static_cast<std::size_t>(width) * height * components);
    std::size_t i = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // With seed 0, pixel (1, 0) gives 1*3 + 0 + ((1^0)&7)*9 = 12 for channel 0 and 1*4
                // + 9 = 13 for channel 1. The final mask wraps larger sums into a byte.
                pixels[i++] = static_cast<std::uint8_t>((x * (3 + c) + y * (5 + 2 * c) + seed * 7 + ((x ^ y) & 7) * 9) &
                                                        0xFF);
            }
        }
    }
    return pixels;
}

// Pseudo-random bytes: they compress badly, which makes outputs large.
inline Bytes makeNoise(std::size_t count, std::uint32_t seed)
{
    Bytes bytes(count);
    // The seed is mixed into the starting state. Seed 0 still starts at 1, so every seed gives a
    // defined sequence.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each byte is taken from the top bits of the linear congruential state, because the low
        // bits of a power-of-two-modulus generator repeat with short periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

namespace detail {

// The error manager must stay the first member. libjpeg only holds a pointer to the manager, and
// exitToReturnPoint casts that pointer back to the whole record.
struct ErrorRecord {
    jpeg_error_mgr manager;
    std::jmp_buf returnPoint;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default fatal-error handler. It formats the message into the record, then
// jumps back to the setjmp point in runEncode or runDecode, so a bad input fails the call instead
// of ending the process.
inline void exitToReturnPoint(j_common_ptr cinfo)
{
    auto* record = reinterpret_cast<ErrorRecord*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, record->message);
    std::longjmp(record->returnPoint, 1);
}

// Installed as output_message to drop libjpeg's warning and trace text.
inline void silence(j_common_ptr) {}

struct EncodeJob {
    const std::uint8_t* pixels;
    unsigned width;
    unsigned height;
    int components;
    J_COLOR_SPACE colorSpace;
    bool writerSettings;
    int quality;
    bool progressive;
    bool fullChroma;
    // Filled in by jpeg_mem_dest with a buffer that libjpeg allocates and that the caller frees,
    // even when encoding fails part-way.
    unsigned char* output;
    unsigned long outputSize;
};

// All state lives behind pointers, and the function holds no objects with destructors. As a
// result, the longjmp from the error handler neither skips destructors nor leaves modified local
// variables with indeterminate values.
inline bool runEncode(jpeg_compress_struct* cinfo, ErrorRecord* record, EncodeJob* job)
{
    // setjmp returns nonzero only when the error handler jumps back. Destroying the struct
    // releases libjpeg's working memory, but not the output buffer, which the caller frees.
    if (setjmp(record->returnPoint)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, &job->output, &job->outputSize);
    cinfo->image_width = job->width;
    cinfo->image_height = job->height;
    cinfo->input_components = job->components;
    cinfo->in_color_space = job->colorSpace;
    // Defaults are chosen from in_color_space, so the defaults must be set after the color space
    // and before any override below, or the defaults would overwrite the overrides.
    jpeg_set_defaults(cinfo);
    if (job->writerSettings) {
        // The plug-in's settings, in its order.
        cinfo->dct_method = JDCT_IFAST;
        // A forced baseline limits the quantization table entries to values that fit in 8 bits.
        jpeg_set_quality(cinfo, job->quality, TRUE);
    } else if (job->quality >= 0) {
        jpeg_set_quality(cinfo, job->quality, TRUE);
    }
    // Sampling factors are changed after the defaults have set them. At 1 x 1 every component
    // keeps full resolution.
    if (job->fullChroma) {
        for (int c = 0; c < cinfo->num_components; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    }
    if (job->progressive) {
        // The scan script is built from the components that the defaults configured, so
        // progression has to be set last.
        jpeg_simple_progression(cinfo);
    }
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(job->width) * job->components;
    while (cinfo->next_scanline < cinfo->image_height) {
        // One row per call, starting at next_scanline times the packed row length.
        JSAMPROW row = const_cast<JSAMPROW>(job->pixels + rowBytes * cinfo->next_scanline);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

struct DecodeJob {
    const std::uint8_t* data;
    unsigned long size;
    unsigned width;
    unsigned height;
    int components;
    std::uint8_t* pixels; // malloc'ed, owned by the caller
};

inline bool runDecode(jpeg_decompress_struct* cinfo, ErrorRecord* record, DecodeJob* job)
{
    if (setjmp(record->returnPoint)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, job->data, job->size);
    // TRUE makes a stream that contains only tables an error instead of a normal return.
    jpeg_read_header(cinfo, TRUE);
    // Starting decompression fills in the output size and component count used for the buffer
    // below.
    jpeg_start_decompress(cinfo);
    job->width = cinfo->output_width;
    job->height = cinfo->output_height;
    job->components = cinfo->output_components;
    const std::size_t rowBytes = static_cast<std::size_t>(job->width) * job->components;
    // The caller frees this buffer, also when a later scanline read fails.
    job->pixels = static_cast<std::uint8_t*>(std::malloc(rowBytes * job->height));
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = job->pixels + rowBytes * cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

} // namespace detail

struct EncodeOptions {
    // Defaults, then JDCT_IFAST, then the quality with force_baseline: what the writer does.
    bool writerSettings = false;
    // With writerSettings the quality to use; otherwise -1 keeps libjpeg's default of 75.
    int quality = -1;
    bool progressive = false;
    // 4:4:4 in place of libjpeg's default 4:2:0 for YCbCr.
    bool fullChroma = false;
};

// libjpeg's own encoding of the pixels.
inline Bytes libjpegEncode(const Bytes& pixels, unsigned width, unsigned height, int components,
                           J_COLOR_SPACE colorSpace, EncodeOptions options = {})
{
    jpeg_compress_struct cinfo{};
    detail::ErrorRecord record{};
    // The error manager has to be set before jpeg_create_compress runs inside runEncode.
    // error_exit is replaced after jpeg_std_error because that call installs the default handler.
    cinfo.err = jpeg_std_error(&record.manager);
    record.manager.error_exit = &detail::exitToReturnPoint;
    detail::EncodeJob job{pixels.data(),   width,           height,
                          components,      colorSpace,      options.writerSettings,
                          options.quality, options.progressive, options.fullChroma,
                          nullptr,         0};
    const bool done = detail::runEncode(&cinfo, &record, &job);
    Bytes result;
    // The buffer can exist even when encoding failed, so it is freed in both cases, and the
    // exception is thrown only after that.
    if (job.output != nullptr) {
        if (done) {
            result.assign(job.output, job.output + job.outputSize);
        }
        std::free(job.output);
    }
    if (!done) {
        throw std::runtime_error(std::string("libjpeg encoding failed: ") + record.message);
    }
    return result;
}

inline Bytes writerReference(const Bytes& pixels, unsigned width, unsigned height, int components,
                             J_COLOR_SPACE colorSpace, int quality = 90)
{
    // Positional initialization sets writerSettings to true and progressive to false, and keeps
    // fullChroma at its default of false. The plug-in tests compare the writer's output with this
    // encoding byte for byte.
    return libjpegEncode(pixels, width, height, components, colorSpace, {true, quality, false});
}

struct Decoded {
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    Bytes pixels;
};

// libjpeg's own decoding with its default decompression parameters.
inline Decoded libjpegDecode(const Bytes& jpeg)
{
    jpeg_decompress_struct cinfo{};
    detail::ErrorRecord record{};
    cinfo.err = jpeg_std_error(&record.manager);
    record.manager.error_exit = &detail::exitToReturnPoint;
    // Warnings of damaged fixtures are expected: keep the test output clean.
    record.manager.output_message = &detail::silence;
    // The size is narrowed to libjpeg's length type. Width, height and components are filled in by
    // runDecode.
    detail::DecodeJob job{jpeg.data(), static_cast<unsigned long>(jpeg.size()), 0, 0, 0, nullptr};
    const bool done = detail::runDecode(&cinfo, &record, &job);
    Decoded decoded;
    if (job.pixels != nullptr) {
        if (done) {
            decoded.width = job.width;
            decoded.height = job.height;
            decoded.components = job.components;
            // Copies width * height * components bytes, the same size runDecode allocated.
            decoded.pixels.assign(job.pixels,
                                  job.pixels + static_cast<std::size_t>(job.width) * job.height * job.components);
        }
        std::free(job.pixels);
    }
    if (!done) {
        throw std::runtime_error(std::string("libjpeg decoding failed: ") + record.message);
    }
    return decoded;
}

// The rows y0..y0+h-1, columns x0..x0+w-1 of a decoded image, packed.
inline Bytes crop(const Decoded& image, std::uint64_t x0, std::uint64_t y0, std::uint64_t w, std::uint64_t h)
{
    Bytes result;
    const std::size_t pixel = image.components;
    // The region is not checked against the image. For width 10, 3 components, x0 2, y0 1, w 3 and
    // h 2, rows start at (1*10+2)*3 = 36 and (2*10+2)*3 = 66, copying 9 bytes each, which gives 18
    // bytes in all.
    for (std::uint64_t y = y0; y < y0 + h; ++y) {
        const auto* row = image.pixels.data() + (y * image.width + x0) * pixel;
        result.insert(result.end(), row, row + w * pixel);
    }
    return result;
}

// Offset of the frame header's precision byte (after FFC0..FFC2, the length).
inline std::size_t framePrecisionOffset(const Bytes& jpeg)
{
    // Scanning starts after the two start-of-image bytes and returns at the first match. The bound
    // keeps the returned offset, which is the marker plus two marker bytes plus two length bytes,
    // inside the data.
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            return i + 4;
        }
    }
    throw std::runtime_error("no frame header");
}

// Offset of the end-of-image marker.
inline std::size_t endOfImageOffset(const Bytes& jpeg)
{
    // Scans backwards, so the last end-of-image marker is the one returned. Offset 0 is still
    // tested before the loop gives up.
    for (std::size_t i = jpeg.size() - 2;; --i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9) {
            return i;
        }
        if (i == 0) {
            throw std::runtime_error("no end-of-image marker");
        }
    }
}

inline Bytes readFile(const std::string& path)
{
    Bytes bytes;
    // A file that cannot be opened yields an empty result, the same as an empty file.
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(file);
    }
    return bytes;
}

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// A file in the system's temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& suffix)
    {
        // The process id plus a per-process counter keeps paths apart between test processes and
        // between files in one process.
        static int counter = 0;
        m_path = "/tmp/quorvel-jpeg-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
    }
    // Removes the path whether or not anything created the file, and ignores a failed removal.
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The exception a test stream throws; the host must receive it unchanged.
class StreamFailure : public std::runtime_error {
public:
    // A type of its own, so that outcomeOf can report it apart from the library's and the standard
    // errors.
    explicit StreamFailure(const std::string& what) : std::runtime_error(what) {}
};

// A memory stream that can be told to throw from read, seek or write, and
// that records the size of every write it is given.
class ScriptedStream : public zelmar::MemoryStreamAccess {
public:
    explicit ScriptedStream(Bytes data = {}) : zelmar::MemoryStreamAccess(std::move(data)) {}

    // Throw on the n-th read from now (1: the next one); 0 disarms.
    void failReadAfter(int n) { m_readCountdown = n; }
    void failSeek(bool fail) { m_failSeek = fail; }
    // Throw on the n-th write from now (1: the next one); 0 disarms.
    void failWriteAfter(int n) { m_writeCountdown = n; }

    // A read is counted even when it throws. With failReadAfter(2), the first read takes the
    // countdown to 1 and proceeds, the second reaches 0 and throws, and the countdown then stays
    // disarmed, so only one read fails.
    std::uint64_t read(std::uint64_t size, void* destination) override
    {
        ++reads;
        if (m_readCountdown > 0 && --m_readCountdown == 0) {
            throw StreamFailure("read failed on purpose");
        }
        return zelmar::MemoryStreamAccess::read(size, destination);
    }
    void seek(std::int64_t offset, zelmar::SeekOrigin origin) override
    {
        // Unlike reads and writes, every seek throws while this flag is set.
        if (m_failSeek) {
            throw StreamFailure("seek failed on purpose");
        }
        zelmar::MemoryStreamAccess::seek(offset, origin);
    }
    std::uint64_t write(std::uint64_t size, const void* source) override
    {
        if (m_writeCountdown > 0 && --m_writeCountdown == 0) {
            throw StreamFailure("write failed on purpose");
        }
        // Only writes that do not throw are recorded.
        writeSizes.push_back(size);
        return zelmar::MemoryStreamAccess::write(size, source);
    }

    int reads = 0;
    std::vector<std::uint64_t> writeSizes;

private:
    int m_readCountdown = 0;
    bool m_failSeek = false;
    int m_writeCountdown = 0;
};

// An image view over pixels held by the test, with whatever shape, type and
// properties a case needs; it counts its region reads and can fail one.
class TestView : public zelmar::ImageView {
public:
    TestView(zelmar::VectorX<std::uint64_t> shape, zelmar::DataType dataType, Bytes pixels,
             std::shared_ptr<zelmar::ImageProperties> properties)
        : m_shape(std::move(shape)), m_dataType(dataType), m_pixels(std::move(pixels)),
          m_properties(std::move(properties))
    {
    }

    // Properties with the interpretation and alpha flag given.
    static std::shared_ptr<zelmar::ImageProperties> properties(zelmar::DataType dataType,
                                                               zelmar::ImageInterpretation interpretation,
                                                               bool alpha = false)
    {
        auto result = zelmar::ImageProperties::fromDataType(dataType);
        result->imageInfo().setInterpretation(interpretation);
        result->imageInfo().setAlpha(alpha);
        return result;
    }

    std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override
    {
        // Every extension lookup fails, so the view offers no extensions.
        throw zelmar::Error("Extension " + std::to_string(id) + " not found");
    }
    zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override { return zelmar::ImageCapability::READ; }
    const zelmar::VectorX<std::uint64_t>& shape() const override { return m_shape; }
    zelmar::DataType dataType() const override { return m_dataType; }
    std::shared_ptr<const zelmar::ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<zelmar::MetadataNode> metadata() const override { return nullptr; }

    // Copies the region row by row into a packed buffer. For shape width 100, origin (10, 5), size
    // (20, 2) and 3 bytes per pixel, the first row starts at (5*100+10)*3 = 1530 and 60 bytes are
    // copied per row.
    void readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination) override
    {
        ++regionReads;
        // Only a region whose first row equals failOnRow fails. The default of -1 never matches.
        if (failOnRow >= 0 && region.origin()[1] == static_cast<std::uint64_t>(failOnRow)) {
            throw StreamFailure("view read failed on purpose");
        }
        const std::uint64_t pixel = m_dataType.byteCount();
        auto* out = static_cast<std::uint8_t*>(destination);
        for (std::uint64_t y = region.origin()[1]; y < region.origin()[1] + region.size()[1]; ++y) {
            const std::uint8_t* row = m_pixels.data() + (y * m_shape[0] + region.origin()[0]) * pixel;
            out = std::copy(row, row + region.size()[0] * pixel, out);
        }
    }

    int regionReads = 0;
    int failOnRow = -1;

private:
    zelmar::VectorX<std::uint64_t> m_shape;
    zelmar::DataType m_dataType;
    Bytes m_pixels;
    std::shared_ptr<zelmar::ImageProperties> m_properties;
};

inline std::shared_ptr<TestView> makeView(unsigned width, unsigned height, int components,
                                          zelmar::ImageInterpretation interpretation, const Bytes& pixels)
{
    // The shape is listed with the width first, which is how readRegion uses it as the row length.
    const zelmar::DataType type(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, static_cast<std::uint32_t>(components), 8);
    return std::make_shared<TestView>(zelmar::VectorX<std::uint64_t>{width, height}, type, pixels,
                                      TestView::properties(type, interpretation));
}

// What a call threw, told by the host's own exception types.
struct Outcome {
    std::string kind;
    std::string message;
    bool operator==(const Outcome& other) const { return kind == other.kind && message == other.message; }
};

// Lets gtest print an Outcome as its kind followed by its quoted message in failure output. It is
// found by argument-dependent lookup, because it sits in the same namespace as Outcome.
inline void PrintTo(const Outcome& outcome, std::ostream* os)
{
    *os << outcome.kind << " \"" << outcome.message << "\"";
}

template <typename Call>
Outcome outcomeOf(Call&& call)
{
    // Catch clauses are tried in order, so an exception matching several types takes the earliest
    // one listed. An exception that does not derive from std::exception is not caught here. The
    // typeid name in the last clause depends on the compiler.
    try {
        call();
        return {"nothing", ""};
    } catch (const quorvel::DecodingError& e) {
        return {"quorvel::DecodingError", e.what()};
    } catch (const quorvel::UnsupportedFormat& e) {
        return {"quorvel::UnsupportedFormat", e.what()};
    } catch (const quorvel::EncodingError& e) {
        return {"quorvel::EncodingError", e.what()};
    } catch (const quorvel::UnsupportedOperation& e) {
        return {"quorvel::UnsupportedOperation", e.what()};
    } catch (const zelmar::InvalidArgument& e) {
        return {"zelmar::InvalidArgument", e.what()};
    } catch (const zelmar::Error& e) {
        return {"zelmar::Error", e.what()};
    } catch (const StreamFailure& e) {
        return {"StreamFailure", e.what()};
    } catch (const std::exception& e) {
        return {std::string("other ") + typeid(e).name(), e.what()};
    }
}

} // namespace jpegtest
