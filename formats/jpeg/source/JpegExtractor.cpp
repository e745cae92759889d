#include "JpegExtractor.h"

#include <algorithm>
#include <csetjmp>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <jerror.h>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/Region.h>

#include "CleanupOnThrow.h"
#include "Conversions.h"
#include "Errors.h"
#include "PluginIdentity.h"
#include "ViewOriginExtensionImpl.h"

namespace {

// Bounds on what a few hostile bytes can make libjpeg do before the host sees
// the shape. A real photo has about ten scans, and every scan is one more pass
// over all the picture's blocks: ten times that keeps a 16384 x 16384 picture
// full of empty scans near the cost of decoding a real one. A multi-scan
// picture keeps all of its coefficients (2 bytes a sample) while it is
// decoded: 1.5 GiB for 16384 x 16384 in 4:4:4, and the ceiling leaves room for
// libjpeg's other buffers.
constexpr int kMaxScans = 100;
constexpr long kMaxMemoryMiB = 2048;

// Our own libjpeg message, formatted by libjpeg like its own.
constexpr int kTooManyScans = 1000;
const char* const kMessages[] = {"JPEG has more than %d scans", nullptr};

void limitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        ERREXIT1(cinfo, kTooManyScans, kMaxScans);
    }
}

const char* colorSpaceName(J_COLOR_SPACE colorSpace)
{
    switch (colorSpace) {
    case JCS_GRAYSCALE: return "grey";
    case JCS_RGB: return "RGB";
    case JCS_CMYK: return "CMYK";
    default: return "other";
    }
}

std::string describe(std::uint64_t width, std::uint64_t height, J_COLOR_SPACE colorSpace, int precision)
{
    return fmt::format("{} x {} {} {}-bit", width, height, colorSpaceName(colorSpace), precision);
}

// Each function below arms the return point around one libjpeg call; where the
// jump lands the decompressor is destroyed and false is returned, so that the
// caller throws once this frame is gone. Nothing here may need a destructor.

bool startDecompression(j_decompress_ptr cinfo, JpegErrorManager* errorManager, jpeg_progress_mgr* progress,
                        zelmar::StreamAccess* stream)
{
    if (setjmp(errorManager->returnPoint)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    // Beyond it libjpeg fails where it sets up the coefficient buffer, before
    // it reads a scan; its memory manager never falls back on a file.
    cinfo->mem->max_memory_to_use = kMaxMemoryMiB << 20;
    cinfo->progress = progress;
    JpegExtractor::jpeg_istream_src(cinfo, stream);
    // The source never suspends: neither result needs a look.
    jpeg_read_header(cinfo, TRUE);
    jpeg_start_decompress(cinfo);
    return true;
}

bool readScanline(j_decompress_ptr cinfo, JpegErrorManager* errorManager, JSAMPROW row)
{
    if (setjmp(errorManager->returnPoint)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_read_scanlines(cinfo, &row, 1);
    return true;
}

bool finishDecompression(j_decompress_ptr cinfo, JpegErrorManager* errorManager)
{
    if (setjmp(errorManager->returnPoint)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

JpegIstreamSource* istreamSource(j_decompress_ptr cinfo)
{
    return reinterpret_cast<JpegIstreamSource*>(cinfo->src);
}

} // namespace

JpegExtractor::JpegExtractor(const std::string& path) : m_cinfo{}
{
    m_errorManager.callbackError = &m_callbackError;
    m_progress.progress_monitor = &limitScans;
    // The destructor of a half-built extractor never runs.
    CleanupOnThrow guard([this] { abandonDecompress(); });
    init(zelmar::StreamAccessFactory::openFileRead(path), g_pluginFormats.front());
    addOrigin(zelmar::ViewOriginKind::FILE);
}

JpegExtractor::JpegExtractor(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format) : m_cinfo{}
{
    m_errorManager.callbackError = &m_callbackError;
    m_progress.progress_monitor = &limitScans;
    CleanupOnThrow guard([this] { abandonDecompress(); });
    init(std::move(accessor), format);
    addOrigin(zelmar::ViewOriginKind::NONE);
}

JpegExtractor::~JpegExtractor()
{
    // Outside a read a decompression is never finished, only aborted.
    abandonDecompress();
    m_stream.reset();
}

void JpegExtractor::init(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format)
{
    if (format != g_pluginFormats.front()) {
        throw zelmar::InvalidArgument("Format " + format + " not supported by the plugin " + g_pluginName);
    }
    m_capabilities = zelmar::ImageCapability::READ;
    m_stream = toStreamAccess(std::move(accessor),
                              {zelmar::StreamAccessCapability::READ, zelmar::StreamAccessCapability::SEEK});
    startDecompress();
    m_shape = zelmar::VectorX<std::uint64_t>{m_cinfo.output_width, m_cinfo.output_height};
    if (m_cinfo.data_precision != 8) {
        closeDecompress();
        throw quorvel::UnsupportedFormat("BitDepth other than 8 not supported");
    }
    std::uint32_t channels = 0;
    zelmar::ImageInterpretation interpretation = zelmar::ImageInterpretation::UNDEFINED;
    switch (m_cinfo.out_color_space) {
    case JCS_GRAYSCALE:
        channels = 1;
        interpretation = zelmar::ImageInterpretation::GRAYSCALE;
        break;
    case JCS_RGB:
        channels = 3;
        interpretation = zelmar::ImageInterpretation::RGB;
        break;
    default:
        closeDecompress();
        throw quorvel::DecodingError("Not supported output colorspace.");
    }
    m_dataType = zelmar::DataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, channels, 8);
    m_properties = zelmar::ImageProperties::fromDataType(m_dataType);
    zelmar::ImageInfoProperty& info = m_properties->imageInfo();
    info.setBitDepth(8);
    info.setInterpretation(interpretation);
    info.setAlpha(false);
    info.setAxesInterpretation(zelmar::ImageTypeId::IMAGE);
}

void JpegExtractor::addOrigin(zelmar::ViewOriginKind kind)
{
    m_extensions.addTyped(std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", g_pluginName), kind));
}

void JpegExtractor::startDecompress()
{
    if (m_started) {
        return;
    }
    m_cinfo.err = jpeg_std_error(&m_errorManager.errorManager);
    m_errorManager.errorManager.error_exit = &JpegExtractor::errorFunction;
    m_errorManager.errorManager.addon_message_table = kMessages;
    m_errorManager.errorManager.first_addon_message = kTooManyScans;
    m_errorManager.errorManager.last_addon_message = kTooManyScans;
    if (!startDecompression(&m_cinfo, &m_errorManager, &m_progress, m_stream.get())) {
        throwDecompressError(true);
    }
    m_started = true;
}

void JpegExtractor::closeDecompress()
{
    if (!m_started) {
        return;
    }
    if (m_finished) {
        // Reads on to the end-of-image marker, which can still fail.
        if (!finishDecompression(&m_cinfo, &m_errorManager)) {
            throwDecompressError(false);
        }
    } else {
        jpeg_abort_decompress(&m_cinfo);
    }
    jpeg_destroy_decompress(&m_cinfo);
    m_started = false;
}

void JpegExtractor::abandonDecompress() noexcept
{
    if (m_started) {
        jpeg_abort_decompress(&m_cinfo);
        jpeg_destroy_decompress(&m_cinfo);
        m_started = false;
    }
}

void JpegExtractor::decodeRow(JSAMPROW row)
{
    if (!readScanline(&m_cinfo, &m_errorManager, row)) {
        throwDecompressError(false);
    }
}

void JpegExtractor::throwDecompressError(bool startingUp)
{
    m_started = false;
    if (m_callbackError) {
        // What the stream threw, unchanged.
        std::rethrow_exception(std::exchange(m_callbackError, nullptr));
    }
    // libjpeg numbers its messages differently from one interface level to the
    // next: the refusal of a data precision is known by its name.
    if (startingUp && m_errorManager.errorManager.msg_code == JERR_BAD_PRECISION) {
        throw quorvel::UnsupportedFormat(m_errorManager.message);
    }
    // With no backing store, what libjpeg says when the memory ceiling is reached.
    if (m_errorManager.errorManager.msg_code == JERR_NO_BACKING_STORE) {
        throw zelmar::Error(fmt::format("JPEG needs more than {} MiB to decode", kMaxMemoryMiB));
    }
    throw zelmar::Error(m_errorManager.message);
}

void JpegExtractor::read(const zelmar::VectorX<std::uint64_t>& index, void* destination)
{
    JpegExtractor::readRegion(
        zelmar::RegionX<std::uint64_t>(index, zelmar::VectorX<std::uint64_t>::createUniform(index.size(), 1)),
        destination);
}

void JpegExtractor::readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination)
{
    startDecompress();
    m_finished = false;
    CleanupOnThrow guard([this] { abandonDecompress(); });

    // The stream may have been rewritten since opening, and the loops below
    // size every row by the shape fixed then.
    const int channels = static_cast<int>(m_dataType.byteCount());
    const J_COLOR_SPACE colorSpace = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    if (m_cinfo.output_width != m_shape[0] || m_cinfo.output_height != m_shape[1] ||
        m_cinfo.out_color_space != colorSpace || m_cinfo.output_components != channels ||
        m_cinfo.data_precision != 8) {
        const std::string message =
            fmt::format("JPEG stream changed since it was opened: now {}, was {}",
                        describe(m_cinfo.output_width, m_cinfo.output_height, m_cinfo.out_color_space,
                                 m_cinfo.data_precision),
                        describe(m_shape[0], m_shape[1], colorSpace, 8));
        closeDecompress();
        throw zelmar::Error(message);
    }

    if (region.dimensionCount() > 2) {
        closeDecompress();
        throw zelmar::InvalidArgument("JpegExtractor only support region of dimension <= 2");
    }
    const zelmar::RegionX<std::uint64_t> fullRegion(
        zelmar::Region<std::uint64_t, 2>({0, 0}, {m_shape[0], m_shape[1]}));
    // A region of fewer than two axes is not contained either.
    if (!fullRegion.contains(region)) {
        closeDecompress();
        throw zelmar::InvalidArgument("Requested region is out of image.");
    }
    const zelmar::VectorX<std::uint64_t>& size = region.size();
    if (size[0] == 0 || size[1] == 0) {
        closeDecompress();
        return;
    }

    const std::uint64_t pixelBytes = m_dataType.byteCount();
    const std::uint64_t imageRowBytes = m_shape[0] * pixelBytes;
    const std::uint64_t regionRowBytes = size[0] * pixelBytes;
    auto* const output = static_cast<JSAMPLE*>(destination);

    if (size[0] == m_shape[0] && size[1] == m_shape[1]) {
        while (m_cinfo.output_scanline < m_shape[1]) {
            decodeRow(output + std::uint64_t{m_cinfo.output_scanline} * imageRowBytes);
        }
        m_finished = true;
    } else {
        const std::uint64_t firstRow = region.min()[1];
        const std::uint64_t lastRow = region.max()[1];
        JSAMPLE* position = output;
        if (size[0] == m_shape[0]) {
            // Rows above the region land in its first row and are overwritten.
            while (m_cinfo.output_scanline <= lastRow) {
                decodeRow(position);
                if (m_cinfo.output_scanline - 1 >= firstRow) {
                    position += regionRowBytes;
                }
            }
        } else {
            const std::uint64_t firstByte = region.min()[0] * pixelBytes;
            std::vector<JSAMPLE> lineData(imageRowBytes);
            while (m_cinfo.output_scanline <= lastRow) {
                decodeRow(lineData.data());
                if (m_cinfo.output_scanline - 1 >= firstRow) {
                    std::copy_n(lineData.data() + firstByte, regionRowBytes, position);
                    position += regionRowBytes;
                }
            }
        }
    }
    closeDecompress();
}

void JpegExtractor::errorFunction(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->returnPoint, 1);
}

void JpegExtractor::jpeg_istream_src(j_decompress_ptr cinfo, zelmar::StreamAccess* stream)
{
    if (cinfo->src == nullptr) {
        void* memory = (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT,
                                                  sizeof(JpegIstreamSource));
        cinfo->src = &(new (memory) JpegIstreamSource)->sourceManager;
    }
    JpegIstreamSource* source = istreamSource(cinfo);
    source->sourceManager.init_source = &JpegExtractor::jpeg_istream_init_source;
    source->sourceManager.fill_input_buffer = &JpegExtractor::jpeg_istream_fill_input_buffer;
    source->sourceManager.skip_input_data = &JpegExtractor::jpeg_istream_skip_input_data;
    source->sourceManager.resync_to_restart = &jpeg_resync_to_restart;
    source->sourceManager.term_source = &JpegExtractor::jpeg_istream_term_source;
    source->stream = stream;
    source->sourceManager.bytes_in_buffer = 0;
    source->sourceManager.next_input_byte = nullptr;
}

void JpegExtractor::jpeg_istream_init_source(j_decompress_ptr cinfo)
{
    zelmar::StreamAccess* stream = istreamSource(cinfo)->stream;
    callFromLibjpeg(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_READ,
                    [stream] { stream->seek(0, zelmar::SeekOrigin::BEGIN); });
}

boolean JpegExtractor::jpeg_istream_fill_input_buffer(j_decompress_ptr cinfo)
{
    JpegIstreamSource* source = istreamSource(cinfo);
    std::uint64_t count = 0;
    callFromLibjpeg(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_READ,
                    [source, &count] { count = source->stream->read(sizeof(source->buffer), source->buffer); });
    if (count == 0) {
        // A fake end-of-image marker ends the data, as libjpeg's own sources do.
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    } else if (count > sizeof(source->buffer)) {
        count = sizeof(source->buffer);
    }
    source->sourceManager.next_input_byte = source->buffer;
    source->sourceManager.bytes_in_buffer = count;
    return TRUE;
}

void JpegExtractor::jpeg_istream_skip_input_data(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* source = cinfo->src;
    auto remaining = static_cast<std::size_t>(count);
    while (remaining > source->bytes_in_buffer) {
        remaining -= source->bytes_in_buffer;
        jpeg_istream_fill_input_buffer(cinfo);
    }
    source->next_input_byte += remaining;
    source->bytes_in_buffer -= remaining;
}

void JpegExtractor::jpeg_istream_term_source(j_decompress_ptr /*cinfo*/)
{
}
