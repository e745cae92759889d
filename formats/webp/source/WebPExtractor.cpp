#include "WebPExtractor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <zelmar/Error.h>
#include <zelmar/ImageViewFactory.h>

#include "Conversions.h"
#include "ViewOriginExtensionImpl.h"

namespace {

constexpr std::size_t kReadChunkSize = 1024 * 1024;

struct IDecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
using IDecoderPtr = std::unique_ptr<WebPIDecoder, IDecoderDeleter>;

struct DemuxerDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using DemuxerPtr = std::unique_ptr<WebPDemuxer, DemuxerDeleter>;

// Frees what libwebp allocated in a configuration's output buffer, on every way out.
class DecBufferGuard {
public:
    explicit DecBufferGuard(WebPDecBuffer* buffer) : m_buffer(buffer) {}
    ~DecBufferGuard() { WebPFreeDecBuffer(m_buffer); }
    DecBufferGuard(const DecBufferGuard&) = delete;
    DecBufferGuard& operator=(const DecBufferGuard&) = delete;

private:
    WebPDecBuffer* m_buffer;
};

std::shared_ptr<ViewOriginExtensionImpl> makeOrigin(zelmar::ViewOriginKind kind)
{
    return std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", "Pellomar"), kind);
}

const char* const kDecodingError = "Error occured during WEBP decoding";

// "RIFF", the size of what follows, "WEBP"; the demultiplexer looks at nothing
// before it also has the first chunk header.
constexpr std::uint64_t kRiffHeaderSize = 12;
constexpr std::uint64_t kChunkHeaderSize = 8;
// The largest RIFF size libwebp accepts.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFu - kChunkHeaderSize - 1;

void resizeBytes(std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throw zelmar::Error(fmt::format("Not enough memory to hold {0} bytes of the WebP stream", size));
    }
}

// The end of the RIFF chunk that `head`, the first bytes of a stream, begins:
// its size field plus the chunk header and a pad byte, or no end at all when
// the stream does not begin with a RIFF header.
std::uint64_t riffEnd(const std::uint8_t* head, std::size_t headSize)
{
    if (headSize < kRiffHeaderSize || std::memcmp(head, "RIFF", 4) != 0) {
        return UINT64_MAX;
    }
    const std::uint64_t size = head[4] | head[5] << 8 | head[6] << 16 | std::uint64_t{head[7]} << 24;
    return size + kChunkHeaderSize + (size & 1);
}

// Reads from the stream's position until the bytes read hold a complete WebP
// header, into `buffer` and, once that is full, on into `longHeader`; answers
// how many bytes were read. Throws zelmar::Error(failure) when the stream ends
// first or the header is not one libwebp accepts.
std::size_t readHeader(zelmar::StreamAccess& stream, std::vector<std::uint8_t>& buffer,
                       std::vector<std::uint8_t>& longHeader, WebPBitstreamFeatures& features, const char* failure)
{
    std::size_t filled = 0;
    for (;;) {
        std::uint8_t* target = nullptr;
        std::size_t room = 0;
        if (longHeader.empty() && filled < buffer.size()) {
            target = buffer.data() + filled;
            room = buffer.size() - filled;
        } else {
            const bool spilling = longHeader.empty();
            resizeBytes(longHeader, filled + buffer.size());
            if (spilling) {
                std::copy(buffer.begin(), buffer.end(), longHeader.begin());
            }
            target = longHeader.data() + filled;
            room = buffer.size();
        }
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(stream.read(room, target), room));
        if (count == 0) {
            throw zelmar::Error(failure);
        }
        filled += count;
        const std::uint8_t* bytes = longHeader.empty() ? buffer.data() : longHeader.data();
        const VP8StatusCode status = WebPGetFeatures(bytes, filled, &features);
        if (status == VP8_STATUS_OK) {
            if (!longHeader.empty()) {
                longHeader.resize(filled);
            }
            return filled;
        }
        if (status != VP8_STATUS_NOT_ENOUGH_DATA) {
            throw zelmar::Error(failure);
        }
    }
}

std::string describe(std::uint64_t width, std::uint64_t height, bool alpha)
{
    return fmt::format("{0} x {1} {2}", width, height, alpha ? "with alpha" : "without alpha");
}

} // namespace

WebPExtractor::WebPExtractor(const std::string& filePath)
{
    m_stream = zelmar::StreamAccessFactory::openFileRead(filePath);

    const auto dot = filePath.rfind('.');
    const std::string extension = dot == std::string::npos ? filePath : filePath.substr(dot + 1);
    if (extension != "webp") {
        throw zelmar::Error("Unsupported extension");
    }

    readImageInfo();
    readMetadata();
    m_extensions.addTyped(makeOrigin(zelmar::ViewOriginKind::FILE));
}

WebPExtractor::WebPExtractor(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format)
    : m_format(format)
{
    if (format != "WEBP") {
        throw zelmar::Error("Unsupported format");
    }
    m_stream = toStreamAccess(std::move(accessor),
                              {zelmar::StreamAccessCapability::READ, zelmar::StreamAccessCapability::SEEK});

    readImageInfo();
    readMetadata();
    m_extensions.addTyped(makeOrigin(zelmar::ViewOriginKind::NONE));
}

WebPExtractor::~WebPExtractor() = default;

void WebPExtractor::readImageInfo()
{
    m_capabilities = zelmar::ImageCapability::READ;

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        throw zelmar::Error("WebP library cannot be initialized");
    }
    DecBufferGuard outputGuard(&config.output);
    const IDecoderPtr probe(WebPINewDecoder(&config.output));
    if (!probe) {
        throw zelmar::Error("WebP decoder cannot be initialized");
    }

    resizeBytes(m_readBuffer, kReadChunkSize);

    // The header may need more than one read (short reads, large chunks before
    // the image data): every probe sees all bytes read so far.
    WebPBitstreamFeatures features;
    std::vector<std::uint8_t> longHeader;
    readHeader(*m_stream, m_readBuffer, longHeader, features, "Problem occured during retrieving image informations");

    m_shape = {static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)};
    m_hasAlpha = features.has_alpha != 0;
    m_dataType = m_hasAlpha ? zelmar::DataTypeId::VEC4_UINT8 : zelmar::DataTypeId::VEC3_UINT8;
    m_properties = zelmar::ImageProperties::fromDataType(m_dataType);
    zelmar::ImageInfoProperty& info = m_properties->imageInfo();
    info.setInterpretation(zelmar::ImageInterpretation::RGB);
    info.setAlpha(m_hasAlpha);
    info.setAxesInterpretation(zelmar::ImageTypeId::IMAGE);
}

void WebPExtractor::readMetadata()
{
    auto root = zelmar::MetadataNodeFactory::create("root", nullptr);

    m_stream->seek(0, zelmar::SeekOrigin::END);
    const std::uint64_t size = m_stream->tell();
    m_stream->seek(0, zelmar::SeekOrigin::BEGIN);

    // The demultiplexer reads nothing past the RIFF chunk, and refuses a RIFF
    // size out of its range whatever follows; a stream without a RIFF header is a
    // bare bitstream, which carries no metadata chunks: its first read chunk is
    // all the demultiplexer needs.
    std::vector<std::uint8_t> bytes;
    std::uint64_t length = 0;
    std::uint64_t limit = std::min(size, kRiffHeaderSize + kChunkHeaderSize);
    bool limitKnown = false;
    while (length < limit) {
        if (bytes.size() < limit) {
            resizeBytes(bytes, limit);
        }
        // One read may give fewer bytes than asked; the demultiplexer needs all of them.
        const std::uint64_t count = std::min(m_stream->read(limit - length, bytes.data() + length), limit - length);
        if (count == 0) {
            break;
        }
        length += count;
        if (!limitKnown && length == limit) {
            limitKnown = true;
            const std::uint64_t end = riffEnd(bytes.data(), static_cast<std::size_t>(length));
            if (end == UINT64_MAX) {
                limit = std::min<std::uint64_t>(size, kReadChunkSize);
            } else if (end - kChunkHeaderSize <= kMaxRiffSize) {
                limit = std::min(size, std::max(end, limit));
            }
        }
    }

    WebPData data{bytes.data(), static_cast<std::size_t>(length)};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const DemuxerPtr demuxer(WebPDemuxPartial(&data, &state));
    if (state == WEBP_DEMUX_PARSE_ERROR) {
        throw zelmar::Error("Error during parsing");
    }
    const std::uint32_t flags = demuxer ? WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) : 0;

    struct ChunkKind {
        std::uint32_t flag;
        const char* fourcc;
        const char* nodeName;
    };
    static const ChunkKind kinds[] = {{ICCP_FLAG, "ICCP", "ICCP"}, {EXIF_FLAG, "EXIF", "EXIF"}, {XMP_FLAG, "XMP ", "XMP"}};
    for (const ChunkKind& kind : kinds) {
        WebPChunkIterator iterator{};
        if ((flags & kind.flag) != 0 && WebPDemuxGetChunk(demuxer.get(), kind.fourcc, 1, &iterator) != 0) {
            root->addChild(zelmar::MetadataNodeFactory::create(kind.nodeName, nullptr));
        }
        WebPDemuxReleaseChunkIterator(&iterator);
    }

    m_metadata = root;
}

void WebPExtractor::read(const zelmar::VectorX<std::uint64_t>& index, void* destination)
{
    readRegion(zelmar::RegionX<std::uint64_t>(index, zelmar::VectorX<std::uint64_t>::createUniform(index.size(), 1)),
               destination);
}

void WebPExtractor::readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        throw zelmar::Error("WebP library cannot be initialized");
    }
    DecBufferGuard outputGuard(&config.output);

    const auto full = zelmar::RegionX<std::uint64_t>::createFullRegion(m_shape);
    if (region.dimensionCount() != 2 || !full.contains(region)) {
        throw zelmar::InvalidArgument("Required region out of image bounds");
    }
    config.options.use_cropping = region != full ? 1 : 0;

    std::uint64_t x = region.origin()[0];
    std::uint64_t y = region.origin()[1];
    std::uint64_t width = region.size()[0];
    std::uint64_t height = region.size()[1];
    const std::uint64_t bytesPerPixel = m_dataType.byteCount();

    // libwebp rounds an odd lossy crop origin down to even: decode a window that
    // starts at even coordinates and copy the requested pixels out of it.
    const bool oddX = (x & 1) != 0;
    const bool oddY = (y & 1) != 0;
    const bool widened = oddX || oddY;
    zelmar::RegionX<std::uint64_t> copyOut;
    if (widened) {
        copyOut = zelmar::RegionX<std::uint64_t>({oddX ? 1u : 0u, oddY ? 1u : 0u}, {width, height});
        if (oddX) {
            x -= 1;
            width += 1;
        }
        if (oddY) {
            y -= 1;
            height += 1;
        }
        config.output.is_external_memory = 0;
    }
    if (x > INT_MAX || y > INT_MAX || width > INT_MAX || height > INT_MAX || width * bytesPerPixel > INT_MAX) {
        throw zelmar::InvalidArgument("Required region out of image bounds");
    }
    if (!widened) {
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = static_cast<std::uint8_t*>(destination);
        config.output.u.RGBA.stride = static_cast<int>(width * bytesPerPixel);
        config.output.u.RGBA.size = static_cast<std::size_t>(width * height * bytesPerPixel);
    }

    config.output.colorspace = m_hasAlpha ? MODE_RGBA : MODE_RGB;
    config.options.bypass_filtering = 0;
    config.options.no_fancy_upsampling = 1;
    config.options.crop_left = static_cast<int>(x);
    config.options.crop_top = static_cast<int>(y);
    config.options.crop_width = static_cast<int>(width);
    config.options.crop_height = static_cast<int>(height);

    // The stream may have changed since opening: its header, checked before the
    // decoder sees it, must still give the layout that the region was measured
    // against, and the decoder gets exactly the bytes checked.
    m_stream->seek(0, zelmar::SeekOrigin::BEGIN);
    WebPBitstreamFeatures features;
    std::vector<std::uint8_t> longHeader;
    const std::size_t headSize = readHeader(*m_stream, m_readBuffer, longHeader, features, kDecodingError);
    const bool alpha = features.has_alpha != 0;
    if (static_cast<std::uint64_t>(features.width) != m_shape[0] ||
        static_cast<std::uint64_t>(features.height) != m_shape[1] || alpha != m_hasAlpha) {
        throw zelmar::Error(fmt::format("WebP stream changed since opening: {0} instead of {1}",
                                        describe(features.width, features.height, alpha),
                                        describe(m_shape[0], m_shape[1], m_hasAlpha)));
    }
    const std::uint8_t* head = longHeader.empty() ? m_readBuffer.data() : longHeader.data();
    // Bytes after the RIFF chunk are not part of the picture.
    const std::uint64_t end = riffEnd(head, headSize);

    const IDecoderPtr decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) {
        throw zelmar::Error("Error at WEBP decoder initialization");
    }

    std::uint64_t fed = std::min<std::uint64_t>(headSize, end);
    VP8StatusCode status = WebPIAppend(decoder.get(), head, static_cast<std::size_t>(fed));
    // The decoder keeps its own copy.
    longHeader = std::vector<std::uint8_t>();
    while (status == VP8_STATUS_SUSPENDED && fed < end && !m_stream->eof()) {
        const std::uint64_t room = std::min<std::uint64_t>(m_readBuffer.size(), end - fed);
        const std::uint64_t count = std::min(m_stream->read(room, m_readBuffer.data()), room);
        // A read that gives nothing ends the loop even if the stream never reports its end.
        if (count == 0) {
            break;
        }
        fed += count;
        status = WebPIAppend(decoder.get(), m_readBuffer.data(), static_cast<std::size_t>(count));
    }
    // A stream that ends before the image is complete is a failure, not a partial success.
    if (status != VP8_STATUS_OK) {
        throw zelmar::Error(kDecodingError);
    }

    if (widened) {
        const auto window = zelmar::ImageViewFactory::fromBuffer({width, height}, m_dataType, config.output.u.RGBA.rgba,
                                                                 config.output.u.RGBA.size);
        window->readRegion(copyOut, destination);
    }
}
